// Two devices on two ports. The port list, dropped down, is filled afresh;
// closed without a pick it names no port, and the next exchange must then
// write to neither device: the first port in the list is another device.
#include <QAbstractItemView>
#include <QComboBox>

#include "ui/dlg_exchange_state.h"
#include "window_on_hubs.h"

namespace marovel::test {
namespace {

class TwoDevicesTest : public WindowOnHubsTest {
protected:
    void SetUp() override {
        hubsim::Behaviour behaviour;
        behaviour.alwaysConfigurable = true;
        Start(2, behaviour);
    }

    QComboBox* PortList() const { return static_cast<QComboBox*>(window->Control(IDC_PORT)); }

    // Drops the list down with the mouse, as the user does.
    void DropDown() {
        QTest::mouseClick(PortList(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return PortList()->view()->isVisible(); }));
    }

    void Press(int id) { QTest::mouseClick(window->Control(id), Qt::LeftButton); }

    uint64_t BytesAt(size_t hub) const { return hubs[hub]->State().bytesReceived; }
};

TEST_F(TwoDevicesTest, AListClosedWithoutAPickWritesToNoDevice) {
    // The second device's port, picked from the list, answers a Read.
    DropDown();
    for (int step = 0; step < 3 && PortList()->view()->currentIndex().row() != 1; ++step) {
        Key(Qt::Key_Down);
    }
    Key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !PortList()->view()->isVisible(); }));
    ASSERT_EQ(window->GetItemText(IDC_PORT), hubs[1]->SlavePath());
    Press(IDC_READ);
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(notices[0].text, kTextReadDone);
    ASSERT_EQ(FramesOf(*hubs[1], hubsim::FrameKind::kGet).size(), 1u);
    const uint64_t readBytes = BytesAt(1);

    // Dropped down again, refilled, and closed with Esc: no port is chosen.
    DropDown();
    Key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !PortList()->view()->isVisible(); }));
    ASSERT_TRUE(window->IsOpen());
    EXPECT_EQ(window->GetCount(IDC_PORT), 2);
    EXPECT_EQ(window->GetCurSel(IDC_PORT), -1);
    EXPECT_EQ(window->GetItemText(IDC_PORT), "");

    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(2));
    ASSERT_EQ(notices.size(), 2u);
    // The reason may follow on a line of its own.
    EXPECT_EQ(notices[1].text.substr(0, notices[1].text.find('\n')), kTextOpenFailed);
    EXPECT_EQ(notices[1].title, kTitleNotice);
    EXPECT_EQ(g_bLinkOpen, 0);
    EXPECT_EQ(BytesAt(0), 0u);
    EXPECT_EQ(BytesAt(1), readBytes);
    EXPECT_TRUE(FramesOf(*hubs[0], hubsim::FrameKind::kSet).empty());
    EXPECT_TRUE(FramesOf(*hubs[1], hubsim::FrameKind::kSet).empty());
}

}  // namespace
}  // namespace marovel::test
