// The real window as a screen reader and a keyboard user meet it, in both
// languages: every control named in the accessibility tree (which port and
// which field), every text in the chosen language, mnemonics on the buttons
// and the check box in English, and Ctrl+S / Ctrl+O choosing the window
// menu's profile items unless they are greyed.
#include <QAbstractButton>
#include <QAccessible>
#include <QFileDialog>
#include <QRegularExpression>
#include <map>
#include <set>
#include <string>

#include "dialog/main_dialog.h"
#include "qt_window_fixture.h"
#include "res/ui_language.h"

namespace marovel::test {
namespace {

class LanguageTest : public WindowTest, public ::testing::WithParamInterface<UiLanguage> {
protected:
    void SetUp() override { SetUiLanguage(GetParam()); }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        probe.reset();
        dlg.reset();
        window.reset();
        SetUiLanguage(UiLanguage::kChinese);
        WindowTest::TearDown();
    }
    bool English() const { return GetParam() == UiLanguage::kEnglish; }

    // The window with its real logic behind a recording probe.
    void OpenRealWindow() {
        window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        dlg = std::make_unique<MainDialog>(*window, *link, [](std::vector<std::string>& names) {
            names = {"/dev/ttyUSB0"};
            return true;
        });
        probe = std::make_unique<RecordingSink>(dlg.get());
        ASSERT_TRUE(window->Open(*probe));
        window->Dialog()->activateWindow();
        // No window manager here gives the keyboard back after the dialog.
        window->Dialog()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Dialog()));
    }

    std::unique_ptr<MainDialog> dlg;
    std::unique_ptr<RecordingSink> probe;
};

const auto kLanguageNames = [](const ::testing::TestParamInfo<UiLanguage>& info) {
    return std::string(info.param == UiLanguage::kEnglish ? "English" : "Chinese");
};

// The accessibility tree under the window, depth first.
void Collect(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out) {
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface* child = node->child(i)) {
            out.push_back(child);
            Collect(child, out);
        }
    }
}

bool IsControlRole(QAccessible::Role role) {
    return role == QAccessible::ComboBox || role == QAccessible::EditableText ||
           role == QAccessible::PushButton || role == QAccessible::CheckBox;
}

TEST_P(LanguageTest, TheAccessibilityTreeNamesEveryControl) {
    OpenWindow();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window->Dialog());
    ASSERT_NE(root, nullptr);
    std::vector<QAccessibleInterface*> nodes;
    Collect(root, nodes);

    std::map<QObject*, std::string> names;  // the controls' names by widget
    static const QRegularExpression chinese(QStringLiteral("\\p{Han}"));
    for (QAccessibleInterface* node : nodes) {
        const QString name = node->text(QAccessible::Name);
        if (English()) {
            EXPECT_FALSE(name.contains(chinese)) << name.toStdString();
        }
        if (IsControlRole(node->role())) {
            EXPECT_FALSE(name.isEmpty()) << "a control without a name, role " << node->role();
            EXPECT_FALSE(name.contains(QLatin1Char('&'))) << name.toStdString();
            names[node->object()] = name.toStdString();
        }
    }
    std::set<std::string> distinct;
    for (const ControlTemplate& c : window->Template()->controls) {
        if (c.id == IDC_STATIC) {
            continue;
        }
        ASSERT_EQ(names.count(Widget(c.id)), 1u) << "control " << c.id << " is not in the tree";
        EXPECT_TRUE(distinct.insert(names[Widget(c.id)]).second)
            << "two controls are called " << names[Widget(c.id)];
    }

    struct Expected {
        int id;
        const char* chinese;
        const char* english;
    };
    const Expected expected[] = {
        {IDC_PORT, "串口", "Serial port"},
        {IDC_HUB_PARITY, "集线口 校验位", "Hub port parity"},
        {IDC_P1_DATABITS, "分配口1 数据位", "Distribution port 1 data bits"},
        {IDC_P3_BAUD, "分配口3 波特率", "Distribution port 3 baud rate"},
        {IDC_P4_STOPBITS, "分配口4 停止位", "Distribution port 4 stop bits"},
        {IDC_SLAVE_TIMEOUT, "从站响应超时时间（毫秒）", "Slave response timeout (ms)"},
        {IDC_RESTORE, "恢复出厂值", "Factory values"},
        {IDC_MULTI_MASTER, "多主多从模式", "Multi-master mode"},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(names[Widget(e.id)], English() ? e.english : e.chinese);
    }
}

// Alt and the underlined letter press a button or toggle the check box in
// English; the Chinese texts are the product's own and carry none.
TEST_P(LanguageTest, MnemonicsPressTheirButtonsInEnglishOnly) {
    OpenWindow();
    const std::pair<Qt::Key, int> keys[] = {{Qt::Key_S, IDC_SET},
                                            {Qt::Key_R, IDC_READ},
                                            {Qt::Key_F, IDC_RESTORE},
                                            {Qt::Key_M, IDC_MULTI_MASTER},
                                            {Qt::Key_C, IDOK}};
    for (const auto& [key, id] : keys) {
        SCOPED_TRACE(id);
        auto* button = qobject_cast<QAbstractButton*>(Widget(id));
        ASSERT_NE(button, nullptr);
        if (!English()) {
            EXPECT_TRUE(button->shortcut().isEmpty()) << button->text().toStdString();
            continue;
        }
        Focus(IDC_FORWARD_INTERVAL);
        Key(key, Qt::AltModifier);
        // A mnemonic clicks as the mouse does, a moment later.
        EXPECT_TRUE(WaitFor([&] { return sink.Commands(id, ControlNotification::kClicked) == 1; }));
    }
}

// Ctrl+S and Ctrl+O choose the profile items, with the menu closed; greyed
// (as during an exchange), the items ignore the keys too.
TEST_P(LanguageTest, CtrlSAndCtrlOChooseTheProfileItemsUnlessGreyed) {
    OpenRealWindow();
    std::vector<std::string> titles;
    QtDialogWindow::SetModalObserver([&](QDialog& dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            titles.push_back(files->windowTitle().toStdString());
        }
        dialog.reject();
    });
    for (const Qt::Key key : {Qt::Key_S, Qt::Key_O}) {
        const size_t before = titles.size();
        Focus(IDC_READ);
        Key(key, Qt::ControlModifier);
        ASSERT_TRUE(WaitFor([&] { return titles.size() == before + 1; }));
        // No window manager here gives the keyboard back after the dialog.
        window->Dialog()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Dialog()));
    }
    const std::vector<std::string> wanted =
        English() ? std::vector<std::string>{"Save profile to file", "Load profile from file"}
                  : std::vector<std::string>{"保存配置到文件", "从文件载入配置"};
    EXPECT_EQ(titles, wanted);
    EXPECT_EQ(probe->Count(EventProbe::Kind::kSysCommand, IDM_SAVEPROFILE), 1);
    EXPECT_EQ(probe->Count(EventProbe::Kind::kSysCommand, IDM_LOADPROFILE), 1);

    window->EnableSystemMenuItem(IDM_SAVEPROFILE, false);
    window->EnableSystemMenuItem(IDM_LOADPROFILE, false);
    Focus(IDC_READ);
    Key(Qt::Key_S, Qt::ControlModifier);
    Key(Qt::Key_O, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(probe->Count(EventProbe::Kind::kSysCommand, IDM_SAVEPROFILE), 1);
    EXPECT_EQ(probe->Count(EventProbe::Kind::kSysCommand, IDM_LOADPROFILE), 1);
    EXPECT_EQ(titles.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageTest,
                         ::testing::Values(UiLanguage::kChinese, UiLanguage::kEnglish),
                         kLanguageNames);

}  // namespace
}  // namespace marovel::test
