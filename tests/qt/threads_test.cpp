// Other threads and nested modal loops: a send from a worker runs on the
// window thread even while a box or the About box is open, timers go on
// during a box, and once the window has ended or is gone a send returns 0
// at once instead of blocking its thread.
#include <QAbstractButton>
#include <QMessageBox>
#include <chrono>
#include <future>
#include <thread>

#include "qt_window_fixture.h"
#include "ui/about_dlg.h"

namespace marovel::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPing = WM_USER + 5;

bool Ready(const std::future<intptr_t>& reply) {
    return reply.wait_for(0s) == std::future_status::ready;
}

std::future<intptr_t> SendFromWorker(WindowHandle window, uintptr_t wParam) {
    return std::async(std::launch::async,
                      [window, wParam] { return window->Send(kPing, wParam, 0); });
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

TEST_P(SendDuringModalTest, RunsOnTheWindowThreadAndReturnsTheResult) {
    OpenWindow();
    std::thread::id handlerThread;
    bool modalOpenInHandler = false;
    sink.handler = [&](uint32_t message, uintptr_t wParam, intptr_t, intptr_t& result) {
        if (message != kPing) {
            return false;
        }
        handlerThread = std::this_thread::get_id();
        modalOpenInHandler = QApplication::activeModalWidget() != window->Dialog();
        result = static_cast<intptr_t>(wParam) * 2;
        return true;
    };
    std::future<intptr_t> reply;
    QtDialogWindow::SetModalObserver([&](QDialog& modal) {
        reply = SendFromWorker(window->GetSafeHwnd(), 21);
        EXPECT_TRUE(WaitFor([&] { return Ready(reply); }));
        GetParam().close(modal);
    });
    GetParam().open(*window);

    ASSERT_TRUE(reply.valid());
    EXPECT_EQ(reply.get(), 42);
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
                                    CAboutDlg about;
                                    EXPECT_EQ(w.DoModal(IDD_ABOUTBOX, about), IDCANCEL);
                                },
                                [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }}),
    [](const ::testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TimersTickDuringABoxExceptTheOneWhoseTickOpenedIt) {
    OpenWindow();
    int ticks7 = 0;
    int ticks8 = 0;
    sink.handler = [&](uint32_t message, uintptr_t wParam, intptr_t, intptr_t&) {
        if (message == WM_TIMER && wParam == 7 && ++ticks7 == 1) {
            window->ShowMessageBox("设备重启完成", "提示", MB_OK);
        }
        if (message == WM_TIMER && wParam == 8) {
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
    sink.handler = [&](uint32_t message, uintptr_t, intptr_t, intptr_t& result) {
        if (message == kPing) {
            ++handled;
            result = 1;
            return true;
        }
        return false;
    };
    const std::shared_ptr<CrossThreadChannel> handle = window->Channel();
    std::future<intptr_t> reply;
    if (c.blockedFirst) {
        reply = SendFromWorker(handle, 1);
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
        reply = SendFromWorker(handle, 1);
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
