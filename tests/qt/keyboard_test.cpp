// The main window from the keyboard: where the focus starts, the tab order,
// what Enter and Esc do from each kind of control, and fields that take
// digits only.
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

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

    EXPECT_EQ(sink.Commands(k.pressed, BN_CLICKED), 1);
    if (k.endCode == 0) {
        EXPECT_TRUE(window->IsOpen());
        EXPECT_TRUE(window->Dialog()->isVisible());
        EXPECT_EQ(sink.Commands(IDOK, BN_CLICKED), 0);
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
    EXPECT_EQ(sink.events[0].message, WM_SYSCOMMAND);
    EXPECT_EQ(sink.events[0].wParam, 0xF060u);
    EXPECT_EQ(sink.events[1].message, WM_COMMAND);
    EXPECT_EQ(sink.events[1].wParam, MakeCommandParam(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(window->EndCode(), IDCANCEL);
    EXPECT_FALSE(window->Dialog()->isVisible());
}

TEST_F(KeyboardTest, CloseIsRefusedWhileTheEventTableHandlesCancel) {
    sink.handler = [](uint32_t message, uintptr_t wParam, intptr_t, intptr_t&) {
        return message == WM_COMMAND && wParam == MakeCommandParam(IDCANCEL, BN_CLICKED);
    };
    window->Dialog()->close();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(sink.Commands(IDCANCEL, BN_CLICKED), 2);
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
    EXPECT_EQ(sink.Commands(IDC_SET, BN_CLICKED), 0);
    window->EnableWindow(IDC_SET, true);
    QTest::mouseClick(Widget(IDC_SET), Qt::LeftButton);
    EXPECT_EQ(sink.Commands(IDC_SET, BN_CLICKED), 1);
}

}  // namespace
}  // namespace marovel::test
