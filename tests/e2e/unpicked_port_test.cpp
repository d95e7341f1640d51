// Two devices on two ports. The port list, dropped down, is filled afresh;
// closed without a pick (Esc) it keeps the port the user had chosen while
// that port is still listed, wherever it now stands, and the next exchange
// goes to that device. A chosen port gone from the list leaves no choice,
// and the next exchange must then write to neither device: the first port
// in the list is another device.
#include <QAbstractItemView>
#include <QComboBox>

#include "dialog/exchange_notices.h"
#include "support/window_on_hubs.h"

namespace marovel::test {
namespace {

struct RefillCase {
    const char* name;
    // Changes the system's list between the pick and the drop-down.
    void (*change)(std::vector<std::string>& listed);
    int count;     // entries after the refill
    int selected;  // the second device's port after Esc; -1: none
};

void PrintTo(const RefillCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoDevicesTest : public WindowOnHubsTest, public ::testing::WithParamInterface<RefillCase> {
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

TEST_P(TwoDevicesTest, EscOnTheRefilledListKeepsTheChosenPortWhileListed) {
    const RefillCase& c = GetParam();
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

    // Dropped down again, refilled from the changed list, and closed with Esc.
    c.change(listed);
    DropDown();
    Key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !PortList()->view()->isVisible(); }));
    ASSERT_TRUE(window->IsOpen());
    EXPECT_EQ(window->GetCount(IDC_PORT), c.count);
    EXPECT_EQ(window->GetCurSel(IDC_PORT), c.selected);

    if (c.selected >= 0) {
        // The next Read goes to the second device again, and only there.
        EXPECT_EQ(window->GetItemText(IDC_PORT), hubs[1]->SlavePath());
        Press(IDC_READ);
        ASSERT_TRUE(WaitForEnd(2));
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[1].text, kTextReadDone);
        EXPECT_EQ(FramesOf(*hubs[1], hubsim::FrameKind::kGet).size(), 2u);
        EXPECT_EQ(BytesAt(0), 0u);
        return;
    }
    EXPECT_EQ(window->GetItemText(IDC_PORT), "");
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(2));
    ASSERT_EQ(notices.size(), 2u);
    // The reason may follow on a line of its own.
    EXPECT_EQ(notices[1].text.substr(0, notices[1].text.find('\n')), kTextOpenFailed);
    EXPECT_EQ(notices[1].title, kTitleNotice);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(BytesAt(0), 0u);
    EXPECT_EQ(BytesAt(1), readBytes);
    EXPECT_TRUE(FramesOf(*hubs[0], hubsim::FrameKind::kSet).empty());
    EXPECT_TRUE(FramesOf(*hubs[1], hubsim::FrameKind::kSet).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TwoDevicesTest,
    ::testing::Values(
        RefillCase{"Unchanged", [](std::vector<std::string>&) {}, 2, 1},
        // An adapter plugged in meanwhile is listed first: the choice moves with its port.
        RefillCase{"APortAddedInFront",
                   [](std::vector<std::string>& listed) {
                       listed.insert(listed.begin(), "/dev/ttyUSB-plugged-in");
                   },
                   3, 2},
        RefillCase{"TheChosenPortGone", [](std::vector<std::string>& listed) { listed.pop_back(); },
                   1, -1}),
    [](const ::testing::TestParamInfo<RefillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marovel::test
