// Other threads and nested modal loops: received bytes sent from a worker,
// as the link's reader sends them, reach the event table on the window
// thread even while a box or the About box is open, and the worker goes on
// only once they have; timers go on during a box; and once the window has
// ended or is gone a send returns 0 at once instead of blocking its thread.
#include <QAbstractButton>
#include <QMessageBox>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "dialog/about_dialog.h"
#include "link/serial_link.h"
#include "qt_window_fixture.h"

namespace marovel::test {
namespace {

using namespace std::chrono_literals;

bool Ready(const std::future<intptr_t>& reply) {
    return reply.wait_for(0s) == std::future_status::ready;
}

// Bytes handed to the window from a worker, as the link's reader hands them.
std::future<intptr_t> SendFromWorker(WindowHandle window, std::string text) {
    return std::async(std::launch::async, [window, text] {
        RxBlock block{};
        block.length = static_cast<uint32_t>(text.size());
        std::memcpy(block.data, text.data(), text.size());
        return window->Send(WM_HUB_RX, 1, reinterpret_cast<intptr_t>(&block));
    });
}

struct ModalCase {
    const char* name;
    std::function<void(QtDialogWindow&)> open;  // runs a modal loop
    std::function<void(QDialog&)> close;
};

void PrintTo(const ModalCase& c, std::ostream* os) {
    *os << c.name;
}

class SendDuringModalTest : public WindowTest, public ::testing::WithParamInterface<ModalCase> {};

TEST_P(SendDuringModalTest, RunsOnTheWindowThreadBeforeTheSenderGoesOn) {
    OpenWindow();
    std::thread::id handlerThread;
    bool modalOpenInHandler = false;
    std::string received;
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.kind != EventProbe::Kind::kHubBytes) {
            return false;
        }
        handlerThread = std::this_thread::get_id();
        modalOpenInHandler = QApplication::activeModalWidget() != window->Dialog();
        received.append(event.bytes.begin(), event.bytes.end());
        return true;
    };
    std::future<intptr_t> reply;
    std::string receivedWhenReturned;
    QtDialogWindow::SetModalObserver([&](QDialog& modal) {
        reply = SendFromWorker(window->GetSafeHwnd(), "OK\r\n");
        EXPECT_TRUE(WaitFor([&] { return Ready(reply); }));
        receivedWhenReturned = received;
        GetParam().close(modal);
    });
    GetParam().open(*window);

    ASSERT_TRUE(reply.valid());
    EXPECT_EQ(reply.get(), 0);
    EXPECT_EQ(receivedWhenReturned, "OK\r\n");
    EXPECT_EQ(received, "OK\r\n");
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_TRUE(modalOpenInHandler);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, SendDuringModalTest,
    ::testing::Values(ModalCase{
                          "ShowMessageBox",
                          [](QtDialogWindow& w) { w.ShowMessageBox("正在读取", "提示", MB_OK); },
                          [](QDialog& d) { static_cast<QMessageBox&>(d).buttons()[0]->click(); }},
                      ModalCase{"AboutBox",
                                [](QtDialogWindow& w) {
                                    AboutDialog about;
                                    EXPECT_EQ(w.DoModal(IDD_ABOUTBOX, about), IDCANCEL);
                                },
                                [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }}),
    [](const ::testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TimersTickDuringABoxExceptTheOneWhoseTickOpenedIt) {
    OpenWindow();
    int ticks7 = 0;
    int ticks8 = 0;
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.IsTimer(7) && ++ticks7 == 1) {
            window->ShowMessageBox("设备重启完成", "提示", MB_OK);
        }
        if (event.IsTimer(8)) {
            ++ticks8;
        }
        return false;
    };
    int ticks7DuringBox = -1;
    QtDialogWindow::SetModalObserver([&](QDialog& box) {
        const int from = ticks8;
        EXPECT_TRUE(WaitFor([&] { return ticks8 >= from + 5; }));
        ticks7DuringBox = ticks7;
        static_cast<QMessageBox&>(box).buttons()[0]->click();
    });
    window->SetTimer(7, 20);
    window->SetTimer(8, 20);
    ASSERT_TRUE(WaitFor([&] { return ticks7 >= 3; }));  // ticks resume after the box
    EXPECT_EQ(ticks7DuringBox, 1);
}

// A send that arrives after the window has ended, or while it ends.
struct EndingCase {
    const char* name;
    bool blockedFirst;  // the send is already waiting when the window ends
    bool destroy;       // the window is destroyed, not only ended
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class SendToEndedWindowTest : public WindowTest,
                              public ::testing::WithParamInterface<EndingCase> {};

TEST_P(SendToEndedWindowTest, ReturnsZeroAtOnceWithoutRunningTheHandler) {
    const EndingCase& c = GetParam();
    OpenWindow();
    int handled = 0;
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.kind == EventProbe::Kind::kHubBytes) {
            ++handled;
            return true;
        }
        return false;
    };
    const std::shared_ptr<CrossThreadChannel> handle = window->Channel();
    std::future<intptr_t> reply;
    if (c.blockedFirst) {
        reply = SendFromWorker(handle, "late");
        // Wait for the send to queue without running the event loop, which
        // would deliver it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (handle->PendingCount() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(handle->PendingCount(), 1u);
    }
    if (c.destroy) {
        window.reset();
    } else {
        window->EndDialog(IDOK);
    }
    if (!c.blockedFirst) {
        reply = SendFromWorker(handle, "late");
    }
    ASSERT_EQ(reply.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reply.get(), 0);
    QCoreApplication::processEvents();  // a wake-up queued before the end finds nothing to run
    EXPECT_EQ(handled, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, SendToEndedWindowTest,
                         ::testing::Values(EndingCase{"AfterEnd", false, false},
                                           EndingCase{"AfterDestruction", false, true},
                                           EndingCase{"BlockedDuringEnd", true, false},
                                           EndingCase{"BlockedDuringDestruction", true, true}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace marovel::test
