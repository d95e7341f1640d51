// The window menu's profile items around an exchange with a device: greyed
// from the press of Set or Read to the exchange's ending, every ending, as
// the buttons are, so that no file dialog opens under the exchange and its
// notices; About stays. A user who picks a greyed item gets nothing; after
// the ending the items work again.
#include <QAction>
#include <QFileDialog>
#include <QMenu>

#include "dialog/exchange_notices.h"
#include "support/window_on_hubs.h"

namespace marovel::test {
namespace {

constexpr const char* kSaveItem = "保存配置到文件…";
constexpr const char* kLoadItem = "从文件载入配置…";
constexpr const char* kAboutItem = "关于 Marovel(&A)...";

struct EndingCase {
    const char* name;
    int button;
    void (*behave)(hubsim::Behaviour& behaviour);
    bool answerYes;                    // to the restart question
    bool portGone;                     // the device is unplugged before the press
    std::vector<std::string> notices;  // first lines, in order
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileItemsTest : public WindowOnHubsTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    QAction* Item(const char* text) const {
        for (QAction* item : window->SystemMenu()->actions()) {
            if (item->text() == QString::fromUtf8(text)) {
                return item;
            }
        }
        ADD_FAILURE() << "no menu item " << text;
        return nullptr;
    }

    bool ProfileItemsEnabled() const {
        return Item(kSaveItem)->isEnabled() && Item(kLoadItem)->isEnabled();
    }
    bool ProfileItemsDisabled() const {
        return !Item(kSaveItem)->isEnabled() && !Item(kLoadItem)->isEnabled();
    }
};

TEST_P(ProfileItemsTest, AreGreyedFromThePressToTheEnding) {
    const EndingCase& c = GetParam();
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    c.behave(behaviour);
    Start(1, behaviour);
    if (c.portGone) {
        hubs[0]->Vanish();
    }
    user.answerYes = c.answerYes;
    std::vector<bool> disabledAtBoxes;
    user.onBox = [&](QMessageBox&, const SeenBox&) {
        disabledAtBoxes.push_back(ProfileItemsDisabled());
        return true;
    };
    // Any file dialog that opens is recorded and cancelled.
    int fileDialogs = 0;
    user.onWindow = [&](QDialog& dialog) {
        if (qobject_cast<QFileDialog*>(&dialog) != nullptr) {
            ++fileDialogs;
        }
        dialog.reject();
    };
    ASSERT_TRUE(ProfileItemsEnabled());

    QTest::mouseClick(window->Control(c.button), Qt::LeftButton);
    EXPECT_TRUE(ProfileItemsDisabled());
    EXPECT_TRUE(Item(kAboutItem)->isEnabled());
    Item(kLoadItem)->trigger();  // as a pick of the greyed item
    Item(kSaveItem)->trigger();
    EXPECT_EQ(fileDialogs, 0);

    ASSERT_TRUE(WaitForEnd(c.notices.size()));
    std::vector<std::string> firstLines;
    for (const SeenBox& box : notices) {
        firstLines.push_back(box.text.substr(0, box.text.find('\n')));
    }
    EXPECT_EQ(firstLines, c.notices);
    EXPECT_EQ(disabledAtBoxes, std::vector<bool>(c.notices.size(), true));
    EXPECT_EQ(fileDialogs, 0);

    EXPECT_TRUE(ProfileItemsEnabled());
    Item(kLoadItem)->trigger();
    EXPECT_EQ(fileDialogs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ProfileItemsTest,
    ::testing::Values(
        EndingCase{
            "ReadAnswered", IDC_READ, [](hubsim::Behaviour&) {}, true, false, {kTextReadDone}},
        EndingCase{"SetAndRestart",
                   IDC_SET,
                   [](hubsim::Behaviour&) {},
                   true,
                   false,
                   {kTextRestartQuestion, kTextRestartDone}},
        // No notice after the question: the ending that follows is silent.
        EndingCase{"SetRestartDeclined",
                   IDC_SET,
                   [](hubsim::Behaviour&) {},
                   false,
                   false,
                   {kTextRestartQuestion}},
        EndingCase{"SetUnanswered",
                   IDC_SET,
                   [](hubsim::Behaviour& b) { b.setReply.reset(); },
                   true,
                   false,
                   {kTextSetFailed}},
        EndingCase{
            "ReadOnAPortGone", IDC_READ, [](hubsim::Behaviour&) {}, true, true, {kTextOpenFailed}}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marovel::test
