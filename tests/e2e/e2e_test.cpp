// Set and Read through the real window's controls, over the real serial link
// to the simulated hub. The times of every send and notice are measured from
// the button press and printed beside the schedule; the assertions are on
// what was sent and shown, in what order.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dialog/exchange_notices.h"
#include "dialog/main_dialog.h"
#include "hubsim/hub_simulator.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/window_on_hubs.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/scripted_user.h"

namespace marovel {
namespace {

using hubsim::Clock;
using std::chrono::milliseconds;

// Keeps the fraction of a millisecond, and is negative when t lies before t0.
double MsSince(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// The real main window on the simulated hub's port, with a user who answers
// every box after a short look.
class EndToEndTest : public test::WindowOnHubsTest {
protected:
    // The test framework calls this after the constructors have run, so a derived fixture can
    // still change the behaviour in its constructor and have the hub started with it. The 150 ms
    // is how long the user looks at a box before answering.
    void SetUp() override {
        Start(1, behaviour, milliseconds(150));
        hub = hubs.front().get();
    }

    // An ASSERT here leaves only this helper, not the test that called it.
    void Press(int id) {
        auto* button = qobject_cast<QAbstractButton*>(window->Control(id));
        ASSERT_NE(button, nullptr);
        // The exchange starts when the button reports the click, which comes a
        // few milliseconds into the simulated mouse press and release.
        QMetaObject::Connection stamp = QObject::connect(button, &QAbstractButton::clicked,
                                                         [this] { pressedAt = Clock::now(); });
        QTest::mouseClick(button, Qt::LeftButton);
        // Each press makes its own connection, so it is dropped again; otherwise they would pile
        // up on a button that is pressed twice.
        QObject::disconnect(stamp);
    }

    std::vector<hubsim::ReceivedFrame> FramesOf(hubsim::FrameKind kind) const {
        // The base class must be named: this one-argument overload hides the inherited function
        // that takes the hub.
        return WindowOnHubsTest::FramesOf(*hub, kind);
    }

    // Prints only, so a slow machine shows up as a positive deviation and not as a failure. A
    // frame measured at 612 ms against 600 gives +12.
    void Report(const char* what, Clock::time_point at, double scheduledMs) const {
        const double measured = MsSince(pressedAt, at);
        std::printf("  %-28s scheduled %7.1f ms  measured %7.1f ms  deviation %+6.1f ms\n", what,
                    scheduledMs, measured, measured - scheduledMs);
    }

    // Initialised before the body of a derived fixture's constructor runs, which is why those
    // bodies can adjust single fields and keep the rest.
    hubsim::Behaviour behaviour = [] {
        hubsim::Behaviour b;
        b.alwaysConfigurable = true;
        return b;
    }();
    hubsim::HubSimulator* hub = nullptr;  // the one of hubs
    // Overwritten by every press, so the times of one exchange have to be reported before the next
    // button is pressed.
    Clock::time_point pressedAt;
};

TEST_F(EndToEndTest, SetWithYesWritesTheFormAndRestartsTheDevice) {
    auto* baud = qobject_cast<QComboBox*>(window->Control(IDC_P2_BAUD));
    baud->setCurrentIndex(9);
    window->SetItemText(IDC_FORWARD_INTERVAL, "1234");
    Press(IDC_SET);
    // Two notices are expected, the question and then the restart message, so the wait covers the
    // whole exchange and not just the SET.
    ASSERT_TRUE(WaitForEnd(2, 5000));

    const auto sets = FramesOf(hubsim::FrameKind::kSet);
    const auto resets = FramesOf(hubsim::FrameKind::kReset);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(resets.size(), 1u);
    // With one SET and one RESET already counted, a total of two shows that no other frame reached
    // the hub.
    EXPECT_EQ(hub->Frames().size(), 2u);
    // The record follows the first four bytes of the frame, so they are skipped before decoding.
    const HubConfigRecord config =
        hubsim::RecordFromBytes(std::span<const uint8_t>(sets[0].bytes).subspan(4));
    EXPECT_EQ(config.port2.baudIndex, 9);
    // The test never touches the hub port's rate; checking it shows that the change to port 2
    // stayed in port 2.
    EXPECT_EQ(config.hub.baudIndex, 3);
    EXPECT_EQ(Get16(config.forwardInterval), 1234);

    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "配置成功，是否重启设备？");
    EXPECT_EQ(notices[0].title, "询问");
    EXPECT_EQ(notices[1].text, "设备重启完成");
    EXPECT_EQ(notices[1].title, "提示");
    EXPECT_FALSE(link->IsOpen());

    std::printf("Set with Yes (answer after %d ms):\n", static_cast<int>(user.delay.count()));
    Report("SET frame", sets[0].time, 600);
    Report("question", notices[0].shownAt, 800);
    // Counted from when the question really appeared, so its lateness is not charged to the later
    // steps. On schedule, the question at 800 is answered at 950, RESET follows at 1050 and the
    // restart notice at 1150.
    const double answered =
        MsSince(pressedAt, notices[0].shownAt) + static_cast<double>(user.delay.count());
    Report("RESET (answer + 100)", resets[0].time, answered + 100);
    Report("restart notice (answer + 200)", notices[1].shownAt, answered + 200);
}

TEST_F(EndToEndTest, SetWithNoLeavesTheLinkOpenUntilTheNextExchange) {
    user.answerYes = false;
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(1, 5000));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "配置成功，是否重启设备？");
    EXPECT_TRUE(FramesOf(hubsim::FrameKind::kReset).empty());
    EXPECT_TRUE(link->IsOpen());

    // The next exchange closes and reopens it; the hub answers its GET.
    Press(IDC_READ);
    // The count includes notices from the earlier exchange, so the second one here is the result
    // of the Read.
    ASSERT_TRUE(WaitForEnd(2, 5000));
    EXPECT_EQ(notices[1].text, "读取配置信息成功");
    EXPECT_FALSE(link->IsOpen());
}

TEST_F(EndToEndTest, ReadFillsTheFormWithTheDevicesConfiguration) {
    HubConfigRecord config = hubsim::FactoryRecord();
    config.hub.baudIndex = 9;
    config.port4.parityIndex = 2;
    config.port3.stopBitsIndex = 3;
    Put16(config.frameTimeout, 250);
    Put16(config.multiMaster, 1);
    Put16(config.slaveTimeout, 777);
    // The hub must hold this record before Read is pressed, because the reply to the GET is what
    // fills the form.
    hub->SetConfig(config);

    Press(IDC_READ);
    ASSERT_TRUE(WaitForEnd(1, 5000));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "读取配置信息成功");
    EXPECT_EQ(notices[0].title, "提示");

    // The form shows list texts where the record holds indexes: 9 in the baud list reads 115200,
    // parity 2 reads Odd and stop bits 3 reads 1.5.
    EXPECT_EQ(qobject_cast<QComboBox*>(window->Control(IDC_HUB_BAUD))->currentText(), "115200");
    EXPECT_EQ(qobject_cast<QComboBox*>(window->Control(IDC_P4_PARITY))->currentText(), "Odd");
    EXPECT_EQ(qobject_cast<QComboBox*>(window->Control(IDC_P3_STOPBITS))->currentText(), "1.5");
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Control(IDC_FRAME_TIMEOUT))->text(), "250");
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Control(IDC_SLAVE_TIMEOUT))->text(), "777");
    EXPECT_EQ(window->GetCheck(IDC_MULTI_MASTER), 1);
    // The field is usable here because the record that was read turns multi-master on.
    EXPECT_TRUE(window->Control(IDC_SLAVE_TIMEOUT)->isEnabled());

    const auto gets = FramesOf(hubsim::FrameKind::kGet);
    ASSERT_EQ(gets.size(), 1u);
    std::printf("Read answered at once:\n");
    Report("GET", gets[0].time, 600);
    Report("success notice", notices[0].shownAt, 1000);
}

class LateRecordTest : public EndToEndTest {
protected:
    // The first GET is answered 250 ms after it arrives: after its check
    // (200 ms after the GET), before the next GET would be due (400 ms).
    LateRecordTest() { behaviour.getShape.delay = milliseconds(250); }
};

// On schedule the GET goes out at 600 ms, its check fails at 800, the record arrives at about 850
// and the next GET would be due at 1000.
TEST_F(LateRecordTest, ARecordShownAfterItsCheckFailedIsReportedAsRead) {
    HubConfigRecord config = hubsim::FactoryRecord();
    Put16(config.forwardInterval, 4321);
    hub->SetConfig(config);

    Press(IDC_READ);
    ASSERT_TRUE(WaitForEnd(1, 5000));
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Control(IDC_FORWARD_INTERVAL))->text(), "4321");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "读取配置信息成功");
    // No second GET: the record was already in the form when it was due.
    const auto gets = FramesOf(hubsim::FrameKind::kGet);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_FALSE(link->IsOpen());
    std::printf("Read answered after its check:\n");
    Report("GET", gets[0].time, 600);
    // This is 400 ms later than when the device answers at once, which is one full GET interval.
    Report("success notice", notices[0].shownAt, 1400);
}

class SilentDeviceTest : public EndToEndTest {
protected:
    // Emptying the SET reply and refusing GETs leaves the hub receiving and recording frames
    // without answering, so the tests can still count what was sent.
    SilentDeviceTest() {
        behaviour.setReply.reset();
        behaviour.answerGet = false;
    }
};

// Both exchanges run in one test, which also shows that a failed Set leaves the window able to
// start a Read.
TEST_F(SilentDeviceTest, SetFailsAtTheCheckAndReadAfterTwentyGets) {
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(1, 5000));
    EXPECT_EQ(notices[0].text, "通讯格式配置失败，请重试");
    const auto sets = FramesOf(hubsim::FrameKind::kSet);
    ASSERT_EQ(sets.size(), 1u);
    std::printf("Set, silent device:\n");
    Report("SET frame", sets[0].time, 600);
    Report("failure notice", notices[0].shownAt, 800);
    EXPECT_FALSE(link->IsOpen());

    Press(IDC_READ);
    // The failure is only due at 8400 ms, so the 5 seconds used elsewhere would run out first.
    ASSERT_TRUE(WaitForEnd(2, 15000));
    EXPECT_EQ(notices[1].text, "读取通讯格式配置失败，请重试");
    const auto gets = FramesOf(hubsim::FrameKind::kGet);
    // Must stop the test on a mismatch, because the first and last elements are read below.
    ASSERT_EQ(gets.size(), 20u);
    std::printf("Read, silent device:\n");
    double worst = 0;
    for (size_t k = 0; k < gets.size(); ++k) {
        // GETs are due every 400 ms from 600: k = 0 gives 400 + 200 = 600, and k = 19 gives 8000 +
        // 200 = 8200.
        const double deviation = MsSince(pressedAt, gets[k].time) - (400.0 * (k + 1) + 200);
        // The absolute value lets an early GET count as much as a late one.
        worst = std::max(worst, std::abs(deviation));
    }
    Report("first GET", gets.front().time, 600);
    Report("20th GET", gets.back().time, 8200);
    std::printf("  %-28s largest deviation of the 20 GETs %.1f ms\n", "GET spacing", worst);
    Report("failure notice", notices[1].shownAt, 8400);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_TRUE(Idle());
}

}  // namespace
}  // namespace marovel
