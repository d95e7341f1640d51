// The window menu's profile items on the real window: a real file dialog
// (Qt's own, as on a desktop without a native one) chooses the file, the
// form goes to the file and comes back from it, and a bad file is refused
// with a box.
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/profile_file.h"
#include "qt_window_fixture.h"
#include "support/scripted_user.h"
#include "ui/marovel_dlg.h"

namespace marovel::test {
namespace {

class ProfileMenuTest : public WindowTest {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("marovel-profile-menu-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        dlg = std::make_unique<CMarovelDlg>(*window, [](std::vector<std::string>& names) {
            names.clear();
            return true;
        });
        // The user picks `chosen` in every file dialog.
        user.onWindow = [this](QDialog& dialog) {
            auto* files = qobject_cast<QFileDialog*>(&dialog);
            ASSERT_NE(files, nullptr);
            fileDialogTitles.push_back(files->windowTitle().toStdString());
            QTimer::singleShot(0, files, [this, files] {
                // Typed into the dialog's file name field, as a user does.
                auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(QString::fromStdString(chosen));
                static_cast<QDialog*>(files)->accept();  // as the Save or Open button does
            });
        };
        ASSERT_TRUE(window->Open(*dlg));
    }
    void TearDown() override {
        dlg.reset();
        window.reset();
        std::filesystem::remove_all(m_dir);
    }

    void Choose(const char* itemText) {
        for (QAction* item : window->SystemMenu()->actions()) {
            if (item->text() == QString::fromUtf8(itemText)) {
                item->trigger();
                return;
            }
        }
        FAIL() << "no menu item " << itemText;
    }
    QComboBox* List(int id) const { return static_cast<QComboBox*>(window->Control(id)); }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    std::unique_ptr<CMarovelDlg> dlg;
    ScriptedUser user;
    std::string chosen;
    std::vector<std::string> fileDialogTitles;

private:
    std::filesystem::path m_dir;
};

TEST_F(ProfileMenuTest, TheFormGoesToAFileAndComesBackFromIt) {
    List(IDC_P3_BAUD)->setCurrentIndex(9);  // 115200
    chosen = PathOf("station.json");
    Choose("保存配置到文件…");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(chosen); }));
    const ProfileReading saved = ReadProfileFile(chosen);
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.profile.values.ports[3].baud, 9);

    QTest::mouseClick(static_cast<QWidget*>(window->Control(IDC_RESTORE)), Qt::LeftButton);
    ASSERT_EQ(List(IDC_P3_BAUD)->currentText(), "9600");
    Choose("从文件载入配置…");
    EXPECT_TRUE(WaitFor([&] { return List(IDC_P3_BAUD)->currentText() == "115200"; }));
    EXPECT_EQ(fileDialogTitles, (std::vector<std::string>{"保存配置到文件", "从文件载入配置"}));
    EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(ProfileMenuTest, ABadFileIsRefusedWithABoxAndTheFormStays) {
    chosen = PathOf("bad.json");
    std::ofstream(chosen) << R"({"format": "marovel-profile", "version": 1, "multi_master": 1})";
    Choose("从文件载入配置…");
    ASSERT_TRUE(WaitFor([&] { return !user.Boxes().empty(); }));
    const SeenBox& box = user.Boxes()[0];
    EXPECT_EQ(box.title, "提示");
    EXPECT_EQ(box.text.substr(0, box.text.find('\n')), "配置文件有误，未载入");
    EXPECT_NE(box.text.find("multi_master"), std::string::npos) << box.text;
    EXPECT_EQ(window->GetCheck(IDC_MULTI_MASTER), 0);
}

}  // namespace
}  // namespace marovel::test
