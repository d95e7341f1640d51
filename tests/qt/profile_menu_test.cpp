// The window menu's profile items on the real window: a real file dialog
// (Qt's own, as on a desktop without a native one) chooses the file, the
// form goes to the file and comes back from it, a bad file is refused with
// a box, and a save that fails halfway leaves the old file whole.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/profile_file.h"
#include "config/profile_writer.h"
#include "config/record_codec.h"
#include "dialog/main_dialog.h"
#include "qt_window_fixture.h"
#include "support/factory_record.h"
#include "window_driver/scripted_user.h"

namespace marovel::test {
namespace {

// While it lives, no file of this process may grow past `bytes`: a write
// there fails with EFBIG, as on a full disk, and SIGXFSZ is ignored so that
// the failure reaches the program.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &m_signal), 0);
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &m_limit), 0);
        const rlimit limit{bytes, m_limit.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &m_limit), 0);
        EXPECT_EQ(sigaction(SIGXFSZ, &m_signal, nullptr), 0);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_limit{};
    struct sigaction m_signal {};
};

std::string Contents(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

class ProfileMenuTest : public WindowTest {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("marovel-profile-menu-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        dlg = std::make_unique<MainDialog>(*window, *link, [](std::vector<std::string>& names) {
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
                if (files->acceptMode() == QFileDialog::AcceptSave &&
                    std::filesystem::exists(chosen)) {
                    // The dialog asks whether to replace the file; the user says yes.
                    QTimer::singleShot(0, files, [files] {
                        auto* ask = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        ASSERT_NE(ask, nullptr);
                        ASSERT_EQ(ask->parentWidget(), files);
                        ask->button(QMessageBox::Yes)->click();
                    });
                }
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

    std::unique_ptr<MainDialog> dlg;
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

// A save that the disk stops halfway says why and leaves the file that was
// there as it was; once the disk takes it, the same save replaces it.
TEST_F(ProfileMenuTest, ASaveThatFailsHalfwayLeavesTheOldFileWhole) {
    chosen = PathOf("station.json");
    const std::string old = WriteProfile(FactoryRecord()).text;
    std::ofstream(chosen, std::ios::binary) << old;
    ASSERT_EQ(chmod(chosen.c_str(), 0640), 0);
    List(IDC_P3_BAUD)->setCurrentIndex(9);  // 115200
    {
        const FileSizeLimit fullDisk(100);  // less than any profile
        Choose("保存配置到文件…");
        ASSERT_TRUE(WaitFor([&] { return !user.Boxes().empty(); }));
    }
    const SeenBox& box = user.Boxes()[0];
    EXPECT_EQ(box.title, "提示");
    EXPECT_EQ(box.text, "配置文件保存失败\n" + chosen + ": cannot be written: File too large");
    EXPECT_EQ(Contents(chosen), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(""))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"station.json"});

    Choose("保存配置到文件…");
    ASSERT_TRUE(WaitFor([&] { return Contents(chosen) != old; }));
    const ProfileReading saved = ReadProfileFile(chosen);
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.profile.values.ports[3].baud, 9);
    struct stat info {};
    ASSERT_EQ(stat(chosen.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(user.Boxes().size(), 1u);
}

}  // namespace
}  // namespace marovel::test

namespace marovel::test {
namespace {

// A profile named on the command line (a file opened with the program) fills
// the form as the window opens; a bad one gets the box the menu's load item
// shows and leaves the factory values.
TEST(ProfileAtStartTest, FillsTheFormOrSaysWhyAndKeepsTheFactoryValues) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("marovel-profile-start-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    FormValues wanted = FactoryFormValues();
    wanted.ports[3].baud = 9;  // 115200
    wanted.forwardInterval = 250;
    struct Case {
        const char* name;
        std::string contents;
        const char* p3Baud;
        const char* interval;
        const char* boxFirstLine;  // nullptr: no box
    };
    const Case cases[] = {
        {"good 配置.json", WriteProfile(EncodeRecord(wanted)).text, "115200", "250", nullptr},
        {"bad.json", R"({"format": "marovel-profile", "version": 1, "multi_master": 1})", "9600",
         "10", "配置文件有误，未载入"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary) << c.contents;
        QtDialogWindow window(IDD_MAIN_DIALOG);
        const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
        MainDialog dlg(window, *link, [](std::vector<std::string>& names) {
            names.clear();
            return true;
        });
        dlg.LoadProfileAtStart(path);
        ScriptedUser user;
        ASSERT_TRUE(window.Open(dlg));
        EXPECT_EQ(static_cast<QComboBox*>(window.Control(IDC_P3_BAUD))->currentText(),
                  QString::fromLatin1(c.p3Baud));
        EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), c.interval);
        EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 0);
        if (c.boxFirstLine == nullptr) {
            EXPECT_TRUE(user.Boxes().empty());
        } else {
            ASSERT_EQ(user.Boxes().size(), 1u);
            EXPECT_EQ(user.Boxes()[0].title, "提示");
            EXPECT_EQ(user.Boxes()[0].text.substr(0, user.Boxes()[0].text.find('\n')),
                      c.boxFirstLine);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marovel::test
