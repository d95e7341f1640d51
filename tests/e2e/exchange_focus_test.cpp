// The keyboard during and after an exchange started from the keyboard. The
// exchange disables the button that has the focus; no other control may
// take it, so keys pressed meanwhile change nothing in the form, and when
// the exchange ends the button has the focus again.
#include <QClipboard>
#include <QGuiApplication>
#include <span>

#include "dialog/exchange_notices.h"
#include "support/window_on_hubs.h"

namespace marovel::test {
namespace {

class ExchangeFocusTest : public WindowOnHubsTest {
protected:
    void StartOneHub(int answerGetFrom = 1) {
        hubsim::Behaviour behaviour;
        behaviour.alwaysConfigurable = true;
        behaviour.answerGetFrom = answerGetFrom;
        Start(1, behaviour);
    }

    // From "关闭", where the focus starts, backwards to a button.
    void FocusByShiftTab(int times, int expected) {
        ASSERT_EQ(FocusedId(), IDOK);
        for (int i = 0; i < times; ++i) {
            Key(Qt::Key_Backtab, Qt::ShiftModifier);
        }
        ASSERT_EQ(FocusedId(), expected);
    }

    // Every value the user can change, and whether each control is enabled.
    std::vector<std::string> Form() const {
        std::vector<std::string> values;
        for (const ControlTemplate& c : window->Template()->controls) {
            if (c.id == IDC_STATIC) {
                continue;
            }
            std::string value =
                std::to_string(c.id) + (window->IsWindowEnabled(c.id) ? " on " : " off ");
            switch (c.kind) {
                case ControlKind::DropDownList:
                    value += std::to_string(window->GetCurSel(c.id)) + " of " +
                             std::to_string(window->GetCount(c.id));
                    break;
                case ControlKind::CheckBox:
                    value += std::to_string(window->GetCheck(c.id));
                    break;
                default:
                    value += window->GetItemText(c.id);
                    break;
            }
            values.push_back(value);
        }
        return values;
    }

    // Keys that would change a field, a list or the check box that had the
    // focus, or press a button.
    void PressEveryKindOfKey() {
        QGuiApplication::clipboard()->setText(QStringLiteral("99"));
        struct Press {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        for (const Press p :
             {Press{Qt::Key_Space, {}}, Press{Qt::Key_Return, {}},
              Press{Qt::Key_Enter, Qt::KeypadModifier}, Press{Qt::Key_Down, {}},
              Press{Qt::Key_Up, {}}, Press{Qt::Key_End, {}}, Press{Qt::Key_PageDown, {}},
              Press{Qt::Key_7, {}}, Press{Qt::Key_A, {}}, Press{Qt::Key_Backspace, {}},
              Press{Qt::Key_Delete, {}}, Press{Qt::Key_V, Qt::ControlModifier},
              Press{Qt::Key_F4, {}}, Press{Qt::Key_Down, Qt::AltModifier}, Press{Qt::Key_Plus, {}},
              Press{Qt::Key_Minus, {}}}) {
            Key(p.key, p.modifiers);
        }
    }
};

// Focus on Set, Space, No to the restart question, Space again: the second
// Space presses Set again and sends the same form; it used to tick
// "多主多从模式", on which the focus had landed.
TEST_F(ExchangeFocusTest, SpaceAfterADeclinedRestartPressesSetAgain) {
    StartOneHub();
    user.answerYes = false;
    FocusByShiftTab(4, IDC_SET);
    Key(Qt::Key_Space);
    ASSERT_FALSE(window->IsWindowEnabled(IDC_SET));  // the exchange runs
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(notices[0].text, kTextRestartQuestion);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FocusedId() == IDC_SET; }, 5000));

    Key(Qt::Key_Space);
    EXPECT_EQ(window->GetCheck(IDC_MULTI_MASTER), 0);
    EXPECT_FALSE(window->IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    ASSERT_TRUE(WaitForEnd(2));
    EXPECT_EQ(notices[1].text, kTextRestartQuestion);
    const auto sets = FramesOf(*hubs[0], hubsim::FrameKind::kSet);
    ASSERT_EQ(sets.size(), 2u);
    for (const auto& set : sets) {
        const HubConfigRecord sent =
            hubsim::RecordFromBytes(std::span<const uint8_t>(set.bytes).subspan(4));
        EXPECT_EQ(Get16(sent.multiMaster), 0);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return FocusedId() == IDC_SET; }, 5000));
}

struct StartCase {
    const char* name;
    int button;
    int shiftTabs;  // from "关闭" to the button
    Qt::Key key;
    int answerGetFrom;  // the hub's first answered GET
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class KeysDuringExchangeTest : public ExchangeFocusTest,
                               public ::testing::WithParamInterface<StartCase> {};

TEST_P(KeysDuringExchangeTest, ChangeNothingAndTheButtonGetsTheFocusBack) {
    const StartCase& c = GetParam();
    StartOneHub(c.answerGetFrom);
    user.answerYes = false;
    FocusByShiftTab(c.shiftTabs, c.button);
    Key(c.key);
    ASSERT_FALSE(Idle());
    const std::vector<std::string> form = Form();

    // At once, before the first step,
    PressEveryKindOfKey();
    EXPECT_EQ(Form(), form);
    // and with the link open, once the device has had a frame.
    if (c.button == IDC_READ) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hubs[0]->Frames().empty(); }, 5000));
        ASSERT_FALSE(Idle());
        PressEveryKindOfKey();
        EXPECT_EQ(Form(), form);
    }
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(window->IsOpen());

    ASSERT_TRUE(WaitForEnd(1, 10000));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, c.button == IDC_SET ? kTextRestartQuestion : kTextReadDone);
    EXPECT_TRUE(QTest::qWaitFor([&] { return FocusedId() == c.button; }, 5000));
    // Nothing but the exchange's own frames reached the device.
    for (const auto& frame : hubs[0]->Frames()) {
        EXPECT_EQ(frame.kind,
                  c.button == IDC_SET ? hubsim::FrameKind::kSet : hubsim::FrameKind::kGet);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, KeysDuringExchangeTest,
    ::testing::Values(StartCase{"SetBySpace", IDC_SET, 4, Qt::Key_Space, 1},
                      // The device answers the fourth GET: 1.6 s of exchange
                      // after its first frame.
                      StartCase{"ReadByEnter", IDC_READ, 3, Qt::Key_Return, 4}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marovel::test
