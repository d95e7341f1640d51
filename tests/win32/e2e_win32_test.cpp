// Set and Read end to end on Windows: the real Win32 window with the real
// MainDialog, the system's port list from the registry, the Win32 link on
// COM1, and the simulated hub behind it on the Linux side (marovel-hubsim on
// the pseudo-terminal Wine shows as COM1). Driven as a user drives it: button
// clicks, and every box read and answered as it appears. The times of the
// notices are measured from the click and printed beside the schedule.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "config/form_values.h"
#include "config/record_codec.h"
#include "dialog/main_dialog.h"
#include "exchange/hub_session.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/factory_record.h"
#include "toolkit/win32/dialog_window_win32.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

constexpr int kAnswerDelayMs = 150;

class Win32EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.Open(dlg));
        ASSERT_EQ(window.GetItemText(IDC_PORT), "COM1") << "the hub's port, first in the list";
    }
    void TearDown() override { link->Close(); }

    void Press(int id) {
        pressedAt = Clock::now();
        SendMessageW(window.Control(id), BM_CLICK, 0, 0);
    }
    bool Idle() const {
        return window.IsWindowEnabled(IDC_SET) && window.IsWindowEnabled(IDC_READ) &&
               window.IsWindowEnabled(IDC_RESTORE);
    }
    bool WaitForEnd(size_t notices) {
        return PumpUntil(
            milliseconds(8000), [&] { return user.Boxes().size() >= notices && Idle(); },
            window.Hwnd());
    }
    double At(size_t notice) const {
        return std::chrono::duration<double, std::milli>(user.Boxes()[notice].at - pressedAt)
            .count();
    }
    void Report(const char* what, double measured, double scheduled) const {
        std::printf("  %-30s scheduled %7.1f ms  measured %7.1f ms  deviation %+6.1f ms\n", what,
                    scheduled, measured, measured - scheduled);
    }

    BoxUser user{milliseconds(kAnswerDelayMs), IDYES};
    // The window's serial link, as the program owns it.
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    Win32DialogWindow window{IDD_MAIN_DIALOG};
    MainDialog dlg{window, *link, SystemPortListSource()};
    Clock::time_point pressedAt;
};

TEST_F(Win32EndToEndTest, SetWritesTheFormIntoTheHubAndReadBringsItBack) {
    window.SetCurSel(IDC_P2_BAUD, 9);
    window.SetCurSel(IDC_HUB_PARITY, 2);
    window.SetItemText(IDC_FORWARD_INTERVAL, "1234");
    const std::string baud = window.GetItemText(IDC_P2_BAUD);

    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(2));
    ASSERT_EQ(user.Boxes().size(), 2u);
    EXPECT_EQ(user.Boxes()[0].text, "配置成功，是否重启设备？");
    EXPECT_EQ(user.Boxes()[0].title, "询问");
    EXPECT_EQ(user.Boxes()[1].text, "设备重启完成");
    EXPECT_EQ(user.Boxes()[1].title, "提示");
    EXPECT_FALSE(link->IsOpen());
    std::printf("Set with Yes (answer after %d ms):\n", kAnswerDelayMs);
    Report("question", At(0), 800);
    Report("restart notice (answer + 200)", At(1), At(0) + kAnswerDelayMs + 200);

    // The factory values back in the form, then the hub's configuration read.
    Press(IDC_RESTORE);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    Press(IDC_READ);
    ASSERT_TRUE(WaitForEnd(3));
    ASSERT_EQ(user.Boxes().size(), 3u);
    EXPECT_EQ(user.Boxes()[2].text, "读取配置信息成功");
    std::printf("Read:\n");
    Report("success notice", At(2), 1000);
    EXPECT_EQ(window.GetCurSel(IDC_P2_BAUD), 9);
    EXPECT_EQ(window.GetItemText(IDC_P2_BAUD), baud);
    EXPECT_EQ(window.GetCurSel(IDC_HUB_PARITY), 2);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "1234");
    EXPECT_FALSE(link->IsOpen());
}

TEST_F(Win32EndToEndTest, SetAnsweredNoLeavesTheLinkOpenUntilTheNextExchange) {
    user.SetAnswer(IDNO);
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(1));
    ASSERT_EQ(user.Boxes().size(), 1u);
    EXPECT_EQ(user.Boxes()[0].text, "配置成功，是否重启设备？");
    EXPECT_TRUE(link->IsOpen());

    Press(IDC_READ);  // closes the link left open, and opens it again
    ASSERT_TRUE(WaitForEnd(2));
    EXPECT_EQ(user.Boxes()[1].text, "读取配置信息成功");
    EXPECT_FALSE(link->IsOpen());
}

// The hub's record, or the answer that is no record, through a session of
// the test's own on COM1 (the window's link is closed meanwhile).
class HubOnCom1 {
public:
    HubOnCom1()
        : m_link(MakePlatformSerialLink()), m_session(*m_link, "COM1", m_stop.get_token()) {}
    bool Open() { return m_session.Open(); }
    HubReply Set(const HubConfigRecord& record) { return m_session.Set(record); }
    HubReply Get() { return m_session.Get(); }

private:
    std::stop_source m_stop;
    std::unique_ptr<SerialLink> m_link;
    HubSession m_session;
};

TEST_F(Win32EndToEndTest, AListPositionPastItsListReadFromTheHubLeavesNoSelectionAndGoesBackAsFF) {
    // A record no list can show: positions past the end of two lists, as a
    // hub of a later kind or a damaged record may hold.
    HubConfigRecord record = FactoryRecord();
    record.hub.baudIndex = 0x20;
    record.port3.parityIndex = 0xFE;
    record.port2.dataBitsIndex = 1;  // and one that is in range
    {
        HubOnCom1 hub;
        ASSERT_TRUE(hub.Open());
        ASSERT_EQ(hub.Set(record).answer, HubAnswer::kReply);
    }

    // The form had a selection in every list before the Read.
    ASSERT_NE(window.GetCurSel(IDC_HUB_BAUD), -1);
    ASSERT_NE(window.GetCurSel(IDC_P3_PARITY), -1);
    Press(IDC_READ);
    ASSERT_TRUE(WaitForEnd(1));
    ASSERT_EQ(user.Boxes().size(), 1u);
    EXPECT_EQ(user.Boxes()[0].text, "读取配置信息成功");
    EXPECT_EQ(window.GetCurSel(IDC_HUB_BAUD), -1);
    EXPECT_EQ(window.GetItemText(IDC_HUB_BAUD), "");
    EXPECT_EQ(window.GetCurSel(IDC_P3_PARITY), -1);
    EXPECT_EQ(window.GetCurSel(IDC_P2_DATABITS), 1);

    // Set sends what the form shows: FF where no item is selected.
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(3));
    EXPECT_EQ(user.Boxes()[1].text, "配置成功，是否重启设备？");
    EXPECT_EQ(user.Boxes()[2].text, "设备重启完成");
    HubOnCom1 hub;
    ASSERT_TRUE(hub.Open());
    const HubReply held = hub.Get();
    ASSERT_EQ(held.answer, HubAnswer::kReply);
    const HubConfigRecord written = ReplyRecord(held);
    EXPECT_EQ(written.hub.baudIndex, 0xFF);
    EXPECT_EQ(written.port3.parityIndex, 0xFF);
    EXPECT_EQ(written.port2.dataBitsIndex, 1);
    EXPECT_EQ(written.port1.baudIndex, record.port1.baudIndex);
}

TEST_F(Win32EndToEndTest, APortThatIsNotThereEndsTheExchangeWithTheOpenFailureNotice) {
    window.ResetContent(IDC_PORT);
    window.AddString(IDC_PORT, "COM9");
    window.SetCurSel(IDC_PORT, 0);
    Press(IDC_READ);
    ASSERT_TRUE(WaitForEnd(1));
    ASSERT_EQ(user.Boxes().size(), 1u);
    EXPECT_EQ(user.Boxes()[0].text.rfind("串口打开失败，请重试", 0), 0u) << user.Boxes()[0].text;
    EXPECT_FALSE(link->IsOpen());
}

}  // namespace
}  // namespace marovel::test
