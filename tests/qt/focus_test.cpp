// The focus of a control that is disabled while it has it: no other control
// takes it, so a key meant for the disabled control reaches no other one;
// the control gets the focus back when it is enabled again, unless the user
// has moved the focus meanwhile. Keys come in as the window system delivers
// them, through the window that has the keyboard.
#include <QMessageBox>
#include <QPushButton>
#include <string>

#include "qt_window_fixture.h"

namespace marovel::test {
namespace {

class ParkedFocusTest : public WindowTest {
protected:
    void SetUp() override { OpenWindow(); }

    // The window holds the focus itself: it is in the window, on no control.
    bool Parked() const {
        return window->Dialog()->focusWidget() == window->Dialog() && FocusedId() == 0;
    }
};

TEST_F(ParkedFocusTest, EveryKindOfControlGetsItsFocusBack) {
    for (const int id : {IDC_SET, IDC_FORWARD_INTERVAL, IDC_HUB_BAUD, IDC_MULTI_MASTER}) {
        SCOPED_TRACE(id);
        Focus(id);
        window->EnableWindow(id, false);
        EXPECT_TRUE(Parked());
        // Other controls coming and going leave the focus where it is.
        window->EnableWindow(IDC_RESTORE, false);
        window->EnableWindow(IDC_RESTORE, true);
        EXPECT_TRUE(Parked());

        window->EnableWindow(id, true);
        EXPECT_EQ(FocusedId(), id);
    }
}

TEST_F(ParkedFocusTest, DisablingAControlWithoutTheFocusMovesNothing) {
    Focus(IDC_READ);
    window->EnableWindow(IDC_SET, false);
    window->EnableWindow(IDC_SET, true);
    EXPECT_EQ(FocusedId(), IDC_READ);
}

// The buttons go in the order the exchanges disable them; Qt's own way
// walked the focus from one to the next and on to "多主多从模式".
TEST_F(ParkedFocusTest, TheExchangeButtonsDisabledInTurnLeaveTheFocusOnNone) {
    Focus(IDC_SET);
    for (const int id : {IDC_SET, IDC_READ, IDC_RESTORE}) {
        window->EnableWindow(id, false);
    }
    EXPECT_TRUE(Parked());
    Key(Qt::Key_Space);
    EXPECT_EQ(window->GetCheck(IDC_MULTI_MASTER), 0);
    for (const int id : {IDC_SET, IDC_READ, IDC_RESTORE}) {
        window->EnableWindow(id, true);
    }
    EXPECT_EQ(FocusedId(), IDC_SET);
    EXPECT_TRUE(static_cast<QPushButton*>(Widget(IDC_SET))->isDefault());
}

struct ParkedKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int endCode;     // 0: the window stays open
    int focusAfter;  // the control with the focus after the key; 0: still parked
};

void PrintTo(const ParkedKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ParkedKeyTest : public ParkedFocusTest,
                      public ::testing::WithParamInterface<ParkedKeyCase> {};

TEST_P(ParkedKeyTest, OnlyEscAndTabDoAnything) {
    const ParkedKeyCase& k = GetParam();
    Focus(IDC_SET);
    window->EnableWindow(IDC_SET, false);
    ASSERT_TRUE(Parked());
    Key(k.key, k.modifiers);

    if (k.endCode != 0) {
        EXPECT_FALSE(window->IsOpen());
        EXPECT_EQ(window->EndCode(), k.endCode);
        return;
    }
    EXPECT_TRUE(window->IsOpen());
    // Enter does not fall through to the default button "关闭".
    EXPECT_EQ(sink.Commands(IDOK, ControlNotification::kClicked), 0);
    EXPECT_EQ(sink.Commands(IDC_SET, ControlNotification::kClicked), 0);
    EXPECT_EQ(window->GetCheck(IDC_MULTI_MASTER), 0);
    if (k.focusAfter == 0) {
        EXPECT_TRUE(Parked());
    } else {
        EXPECT_EQ(FocusedId(), k.focusAfter);
    }

    // Set comes back; the focus returns to it only if it was still parked.
    window->EnableWindow(IDC_SET, true);
    EXPECT_EQ(FocusedId(), k.focusAfter == 0 ? IDC_SET : k.focusAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ParkedKeyTest,
    ::testing::Values(ParkedKeyCase{"Enter", Qt::Key_Return, Qt::NoModifier, 0, 0},
                      ParkedKeyCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, 0, 0},
                      ParkedKeyCase{"Space", Qt::Key_Space, Qt::NoModifier, 0, 0},
                      ParkedKeyCase{"Down", Qt::Key_Down, Qt::NoModifier, 0, 0},
                      ParkedKeyCase{"Digit", Qt::Key_7, Qt::NoModifier, 0, 0},
                      ParkedKeyCase{"Esc", Qt::Key_Escape, Qt::NoModifier, IDCANCEL, 0},
                      // From no control, as from the window itself: the first or last tab stop.
                      ParkedKeyCase{"Tab", Qt::Key_Tab, Qt::NoModifier, 0, IDOK},
                      ParkedKeyCase{"ShiftTab", Qt::Key_Backtab, Qt::ShiftModifier, 0,
                                    IDC_MULTI_MASTER}),
    [](const ::testing::TestParamInfo<ParkedKeyCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(ParkedFocusTest, AClickOnAControlEndsTheParking) {
    Focus(IDC_SET);
    window->EnableWindow(IDC_SET, false);
    QTest::mouseClick(Widget(IDC_FORWARD_INTERVAL), Qt::LeftButton);
    ASSERT_EQ(FocusedId(), IDC_FORWARD_INTERVAL);
    window->EnableWindow(IDC_SET, true);
    EXPECT_EQ(FocusedId(), IDC_FORWARD_INTERVAL);
}

// Exchanges show boxes while their buttons are disabled, and enable them
// after the box has gone or, when a box of the user's is open, behind it.
struct BoxCase {
    const char* name;
    bool enableWhileTheBoxIsOpen;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class ParkedAcrossABoxTest : public ParkedFocusTest,
                             public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ParkedAcrossABoxTest, TheFocusComesBackWhenTheButtonDoes) {
    Focus(IDC_SET);
    window->EnableWindow(IDC_SET, false);
    QtDialogWindow::SetModalObserver([&](QDialog& dialog) {
        if (GetParam().enableWhileTheBoxIsOpen) {
            window->EnableWindow(IDC_SET, true);
        }
        BoxButton(static_cast<QMessageBox&>(dialog), QMessageBox::AcceptRole)->click();
    });
    window->ShowMessageBox("设备重启完成", "提示", MB_OK);
    // A window manager hands the keyboard back to the box's owner; the
    // offscreen platform has none.
    window->Dialog()->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == window->Dialog(); }));
    if (!GetParam().enableWhileTheBoxIsOpen) {
        EXPECT_TRUE(Parked());
        Key(Qt::Key_Space);
        EXPECT_EQ(window->GetCheck(IDC_MULTI_MASTER), 0);
        window->EnableWindow(IDC_SET, true);
    }
    EXPECT_TRUE(WaitFor([&] { return FocusedId() == IDC_SET; }));
}

INSTANTIATE_TEST_SUITE_P(Order, ParkedAcrossABoxTest,
                         ::testing::Values(BoxCase{"EnabledAfterTheBox", false},
                                           BoxCase{"EnabledBehindTheBox", true}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace marovel::test
