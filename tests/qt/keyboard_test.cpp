// The main window from the keyboard: where the focus starts, the tab order,
// what Enter and Esc do from each kind of control, fields that take digits
// only, and the window's menu opened with Shift+F10.
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "qt_window_fixture.h"

namespace marovel::test {
namespace {

class KeyboardTest : public WindowTest {
protected:
    void SetUp() override { OpenWindow(); }
};

TEST_F(KeyboardTest, FocusStartsOnCloseTheDefaultButton) {
    EXPECT_EQ(FocusedId(), IDOK);
    EXPECT_TRUE(static_cast<QPushButton*>(Widget(IDOK))->isDefault());
}

TEST_F(KeyboardTest, TabVisitsTheEnabledTabStopsInTemplateOrder) {
    for (const bool slaveTimeoutEnabled : {false, true}) {
        SCOPED_TRACE(slaveTimeoutEnabled);
        window->EnableWindow(IDC_SLAVE_TIMEOUT, slaveTimeoutEnabled);
        std::vector<int> expected;
        for (const ControlTemplate& c : window->Template()->controls) {
            if ((c.style & kStyleTabStop) != 0 && window->IsWindowEnabled(c.id)) {
                expected.push_back(c.id);
            }
        }
        ASSERT_EQ(expected.front(), IDOK);
        Focus(IDOK);
        std::vector<int> visited{FocusedId()};
        for (size_t i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.push_back(FocusedId());
        }
        expected.push_back(IDOK);  // and round again
        EXPECT_EQ(visited, expected);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(FocusedId(), expected[expected.size() - 2]);
    }
}

struct KeyCase {
    const char* name;
    int focusBefore;  // control focused first, 0 for none
    int focus;
    Qt::Key key;
    int endCode;  // 0: the window stays open
    int pressed;  // the button whose BN_CLICKED reaches the event table
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class EnterAndEscTest : public KeyboardTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(EnterAndEscTest, EndsTheWindowOrPressesTheFocusedButton) {
    const KeyCase& k = GetParam();
    if (k.focusBefore != 0) {
        Focus(k.focusBefore);
    }
    Focus(k.focus);
    QTest::keyClick(QApplication::focusWidget(), k.key);

    EXPECT_EQ(sink.Commands(k.pressed, ControlNotification::kClicked), 1);
    if (k.endCode == 0) {
        EXPECT_TRUE(window->IsOpen());
        EXPECT_TRUE(window->Dialog()->isVisible());
        EXPECT_EQ(sink.Commands(IDOK, ControlNotification::kClicked), 0);
    } else {
        EXPECT_FALSE(window->IsOpen());
        EXPECT_FALSE(window->Dialog()->isVisible());
        EXPECT_EQ(window->EndCode(), k.endCode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EnterAndEscTest,
    ::testing::Values(
        KeyCase{"EnterInField", 0, IDC_FORWARD_INTERVAL, Qt::Key_Return, IDOK, IDOK},
        KeyCase{"KeypadEnterInField", 0, IDC_FRAME_TIMEOUT, Qt::Key_Enter, IDOK, IDOK},
        KeyCase{"EnterInClosedList", 0, IDC_HUB_BAUD, Qt::Key_Return, IDOK, IDOK},
        KeyCase{"EnterOnCheckBox", 0, IDC_MULTI_MASTER, Qt::Key_Return, IDOK, IDOK},
        KeyCase{"EnterOnClose", 0, IDOK, Qt::Key_Return, IDOK, IDOK},
        KeyCase{"EnterOnRead", 0, IDC_READ, Qt::Key_Return, 0, IDC_READ},
        KeyCase{"KeypadEnterOnSet", 0, IDC_SET, Qt::Key_Enter, 0, IDC_SET},
        KeyCase{"EnterOnRestore", 0, IDC_RESTORE, Qt::Key_Return, 0, IDC_RESTORE},
        // Leaving a push button gives the default back to "关闭".
        KeyCase{"EnterInFieldAfterRead", IDC_READ, IDC_FORWARD_INTERVAL, Qt::Key_Return, IDOK,
                IDOK},
        KeyCase{"EnterInListAfterSet", IDC_SET, IDC_P4_PARITY, Qt::Key_Return, IDOK, IDOK},
        KeyCase{"EscInField", 0, IDC_FORWARD_INTERVAL, Qt::Key_Escape, IDCANCEL, IDCANCEL},
        KeyCase{"EscInList", 0, IDC_PORT, Qt::Key_Escape, IDCANCEL, IDCANCEL},
        KeyCase{"EscOnRead", 0, IDC_READ, Qt::Key_Escape, IDCANCEL, IDCANCEL}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, CloseButtonSendsTheCloseCommandThenCancel) {
    window->Dialog()->close();  // the title bar's button, or Alt+F4
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].kind, EventProbe::Kind::kSysCommand);
    EXPECT_EQ(sink.events[0].id, 0xF060u);
    EXPECT_TRUE(sink.events[1].IsCommand(IDCANCEL, ControlNotification::kClicked));
    EXPECT_EQ(window->EndCode(), IDCANCEL);
    EXPECT_FALSE(window->Dialog()->isVisible());
}

TEST_F(KeyboardTest, CloseIsRefusedWhileTheEventTableHandlesCancel) {
    sink.handler = [](const EventProbe::Event& event) {
        return event.IsCommand(IDCANCEL, ControlNotification::kClicked);
    };
    window->Dialog()->close();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(sink.Commands(IDCANCEL, ControlNotification::kClicked), 2);
    EXPECT_TRUE(window->IsOpen());
    EXPECT_TRUE(window->Dialog()->isVisible());
}

struct TypingCase {
    const char* name;
    const char* before;
    const char* typed;      // typed as keys; '^A' selects all, '^V' pastes
    const char* clipboard;  // put on the clipboard first
    const char* after;
};

void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.name;
}

class DigitsOnlyTest : public KeyboardTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(DigitsOnlyTest, TypedNonDigitsAreRefused) {
    const TypingCase& t = GetParam();
    window->SetItemText(IDC_FORWARD_INTERVAL, t.before);
    Focus(IDC_FORWARD_INTERVAL);
    static_cast<QLineEdit*>(Widget(IDC_FORWARD_INTERVAL))->end(false);
    if (t.clipboard != nullptr) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(t.clipboard));
    }
    const std::string typed = t.typed;
    for (size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '^' && i + 1 < typed.size()) {
            const Qt::Key key = typed[i + 1] == 'A' ? Qt::Key_A : Qt::Key_V;
            QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
            ++i;
        } else {
            QTest::keyClicks(QApplication::focusWidget(), QString(QChar(typed[i])));
        }
    }
    EXPECT_EQ(window->GetItemText(IDC_FORWARD_INTERVAL), t.after);
    EXPECT_TRUE(window->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DigitsOnlyTest,
    ::testing::Values(TypingCase{"Digits", "", "0123456789", nullptr, "0123456789"},
                      TypingCase{"LettersAndSigns", "", "12ab-3 x+4.5", nullptr, "12345"},
                      TypingCase{"OnlyLetters", "200", "abcXYZ", nullptr, "200"},
                      TypingCase{"SelectAllThenDigits", "200", "^A7", nullptr, "7"},
                      // Pasting is not filtered, as in a Windows digits-only field.
                      TypingCase{"Paste", "1", "^V", "-5a", "1-5a"}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, ProgramSetTextIsShownExactlyWithoutALengthLimit) {
    for (const std::string& text : {std::string("-12x"), std::string(40000, '7')}) {
        window->SetItemText(IDC_FRAME_TIMEOUT, text);
        EXPECT_EQ(window->GetItemText(IDC_FRAME_TIMEOUT), text);
    }
}

// The user's input stops at the Windows edit control's default limit; the
// program's own text is not held to it, and does not lift it for the user.
TEST_F(KeyboardTest, UserInputStopsAtTheEditLimit) {
    constexpr size_t kLimit = 32767;
    struct Case {
        const char* name;
        std::string before;  // set by the program
        std::string expected;
    };
    const std::string pasted(1000000, '5');
    for (const Case& c :
         {Case{"Empty", "", std::string(kLimit, '5')},
          Case{"ShortText", "20", "20" + std::string(kLimit - 2, '5')},
          Case{"LongProgramText", std::string(40000, '7'), std::string(40000, '7')}}) {
        SCOPED_TRACE(c.name);
        // A long text first: the limit must come back with a short one.
        window->SetItemText(IDC_FRAME_TIMEOUT, std::string(40000, '7'));
        window->SetItemText(IDC_FRAME_TIMEOUT, c.before);
        Focus(IDC_FRAME_TIMEOUT);
        auto* field = static_cast<QLineEdit*>(Widget(IDC_FRAME_TIMEOUT));
        field->end(false);
        QGuiApplication::clipboard()->setText(QString::fromStdString(pasted));
        Key(Qt::Key_V, Qt::ControlModifier);
        Key(Qt::Key_9);
        EXPECT_EQ(window->GetItemText(IDC_FRAME_TIMEOUT).size(), c.expected.size());
        EXPECT_EQ(window->GetItemText(IDC_FRAME_TIMEOUT), c.expected);
    }
}

TEST_F(KeyboardTest, DisabledControlsTakeNoInputAndKeepTheirValue) {
    ASSERT_FALSE(window->IsWindowEnabled(IDC_SLAVE_TIMEOUT));  // created disabled
    window->SetItemText(IDC_SLAVE_TIMEOUT, "300");
    QTest::keyClicks(Widget(IDC_SLAVE_TIMEOUT), "45");
    EXPECT_EQ(window->GetItemText(IDC_SLAVE_TIMEOUT), "300");

    window->EnableWindow(IDC_SET, false);
    QTest::mouseClick(Widget(IDC_SET), Qt::LeftButton);
    EXPECT_EQ(sink.Commands(IDC_SET, ControlNotification::kClicked), 0);
    window->EnableWindow(IDC_SET, true);
    QTest::mouseClick(Widget(IDC_SET), Qt::LeftButton);
    EXPECT_EQ(sink.Commands(IDC_SET, ControlNotification::kClicked), 1);
}

// Shift+F10 opens the window's menu, as the Menu key and a right click do,
// at the control that has the focus (or the window, when a disabled control
// left the focus there); a field opens its own edit menu, as it does for the
// Menu key. Esc closes the menu and leaves the window open.
class MenuKeyTest : public WindowTest {
protected:
    void SetUp() override {
        window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        dlg = std::make_unique<MainDialog>(*window, *link, [](std::vector<std::string>& names) {
            names = {"/dev/ttyUSB0"};
            return true;
        });
        probe = std::make_unique<RecordingSink>(dlg.get());
        ASSERT_TRUE(window->Open(*probe));
        window->Dialog()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Dialog()));
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        probe.reset();
        dlg.reset();
        window.reset();
        WindowTest::TearDown();
    }

    // The menu that Shift+F10 opened, or nullptr.
    QMenu* OpenedMenu() {
        Key(Qt::Key_F10, Qt::ShiftModifier);
        if (!WaitFor([] { return QApplication::activePopupWidget() != nullptr; })) {
            return nullptr;
        }
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    std::unique_ptr<MainDialog> dlg;
    std::unique_ptr<RecordingSink> probe;
};

struct MenuKeyCase {
    const char* name;
    int focus;  // 0: Set had it and was disabled, so the window holds it
    bool windowMenu;
};

void PrintTo(const MenuKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuKeyAtTest : public MenuKeyTest, public ::testing::WithParamInterface<MenuKeyCase> {};

TEST_P(MenuKeyAtTest, ShiftF10OpensTheMenuAtTheFocus) {
    const MenuKeyCase& c = GetParam();
    QWidget* at = window->Dialog();
    if (c.focus == 0) {
        Focus(IDC_SET);
        window->EnableWindow(IDC_SET, false);
        ASSERT_EQ(QApplication::focusWidget(), window->Dialog());
    } else {
        Focus(c.focus);
        at = Widget(c.focus);
    }
    QMenu* menu = OpenedMenu();
    ASSERT_NE(menu, nullptr) << "no menu opened";
    EXPECT_EQ(menu == window->SystemMenu(), c.windowMenu);
    EXPECT_TRUE(menu->isVisible());
    // Opened at the control: it covers part of it, or touches it when the
    // screen ends below and the menu opens upwards.
    const QRect control(at->mapToGlobal(QPoint(0, 0)), at->size());
    EXPECT_TRUE(menu->geometry().adjusted(-2, -2, 2, 2).intersects(control))
        << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << ", control at "
        << control.x() << "," << control.y();

    Key(Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(window->IsOpen());
    EXPECT_EQ(probe->Commands(IDCANCEL, ControlNotification::kClicked), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Focus, MenuKeyAtTest,
    ::testing::Values(MenuKeyCase{"OnRead", IDC_READ, true},
                      MenuKeyCase{"OnCloseInTheCorner", IDOK, true},
                      MenuKeyCase{"InTheClosedPortList", IDC_PORT, true},
                      MenuKeyCase{"OnTheCheckBox", IDC_MULTI_MASTER, true},
                      MenuKeyCase{"OnTheWindowItself", 0, true},
                      MenuKeyCase{"InAFieldItsEditMenu", IDC_FORWARD_INTERVAL, false}),
    [](const ::testing::TestParamInfo<MenuKeyCase>& info) { return std::string(info.param.name); });

// A right click on a list opens the window's menu as well, as on a button.
TEST_F(MenuKeyTest, ARightClickOnAListOpensTheWindowMenu) {
    QWidget* list = Widget(IDC_HUB_BAUD);
    const QPoint middle(list->width() / 2, list->height() / 2);
    QContextMenuEvent click(QContextMenuEvent::Mouse, middle, list->mapToGlobal(middle));
    QApplication::sendEvent(list, &click);
    ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget(), window->SystemMenu());
}

// The menu opened from the keyboard is worked from the keyboard: Up comes
// round to its last item, About, and Enter chooses it.
TEST_F(MenuKeyTest, ShiftF10ThenUpAndEnterChooseAbout) {
    int abouts = 0;
    QtDialogWindow::SetModalObserver([&](QDialog& about) {
        ++abouts;
        about.reject();
    });
    Focus(IDC_READ);
    QMenu* menu = OpenedMenu();
    ASSERT_EQ(menu, window->SystemMenu());
    Key(Qt::Key_Up);
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("关于 Marovel(&A)..."));
    Key(Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return abouts == 1; }));
    EXPECT_EQ(probe->Count(EventProbe::Kind::kSysCommand, IDM_ABOUTBOX), 1);
    EXPECT_TRUE(window->IsOpen());
}

}  // namespace
}  // namespace marovel::test
