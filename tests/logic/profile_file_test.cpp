// The form saved to a profile file and loaded from one, through the system
// menu of the window model, with real files in a scratch folder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/profile_file.h"
#include "config/record_codec.h"
#include "dialog_fixture.h"

namespace marovel::test {
namespace {

// Saves and loads the form through the system menu and checks the outcome in real files, the
// controls and the message boxes. A test first scripts the file name the dialog will answer with,
// then sends the menu command, which runs the whole save or load. A saved profile is held against
// the bytes Set sends, and a refused load against a snapshot of the form taken beforehand. The
// scratch folder is made before each test and removed with its contents after it.
class ProfileFileTest : public DialogTest {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_dir = std::filesystem::temp_directory_path() /
                ("marovel-profile-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    // Binary mode writes the text byte for byte. The stream is a temporary that closes at the end
    // of its statement, so the file is complete before its path is returned.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(PathOf(name), std::ios::binary) << text;
        return PathOf(name);
    }

private:
    std::filesystem::path m_dir;
};

TEST_F(ProfileFileTest, TheSavedFileHoldsWhatSetWouldSend) {
    window.SetCurSel(IDC_P3_BAUD, 9);
    // 70000 is 0x11170, so what travels is 0x1170, or 4464.
    window.SetItemText(IDC_FORWARD_INTERVAL, "70000");  // Set sends its low 16 bits
    window.Click(IDC_MULTI_MASTER);
    window.ScriptFileName(PathOf("saved.json"));
    window.SystemCommand(IDM_SAVEPROFILE);

    EXPECT_EQ(window.FileDialogs(), std::vector<std::string>{"保存配置到文件"});
    EXPECT_TRUE(window.Boxes().empty());
    const ProfileReading saved = ReadProfileFile(PathOf("saved.json"));
    ASSERT_EQ(saved.error, "");
    window.Click(IDC_SET);
    window.RunUntil(600);
    ASSERT_EQ(link.writes.size(), 1u);
    const std::string& sent = link.writes[0].bytes;
    ASSERT_EQ(sent.size(), kSetFrameSize);
    // The profile is laid over an all-zero record, so a field missing from the file would stay
    // zero and differ from any other value in the sent bytes.
    const auto record = RecordBytes(ApplyProfile(HubConfigRecord{}, saved.profile));
    // The first four bytes are the frame's tag, which is not part of the record.
    EXPECT_EQ(sent.substr(4), std::string(record.begin(), record.end()));
}

TEST_F(ProfileFileTest, LoadingChangesOnlyTheFieldsTheFileGives) {
    window.SetItemText(IDC_FRAME_TIMEOUT, "33");
    // The ports go by their place in the array, so the empty objects are needed to make the third
    // entry port 3.
    const std::string path = Write("partial.json",
                                   R"({"format": "marovel-profile", "version": 1,
                                       "ports": [{}, {}, {"baud": 115200, "parity": "Even"}, {}],
                                       "multi_master": true, "slave_timeout_ms": 777})");
    window.ScriptFileName(path);
    window.SystemCommand(IDM_LOADPROFILE);

    EXPECT_TRUE(window.Boxes().empty());
    EXPECT_EQ(window.GetLBText(IDC_P3_BAUD, window.GetCurSel(IDC_P3_BAUD)), "115200");
    EXPECT_EQ(window.GetLBText(IDC_P3_PARITY, window.GetCurSel(IDC_P3_PARITY)), "Even");
    EXPECT_EQ(window.GetCurSel(IDC_P2_BAUD), 3);  // untouched: 9600
    EXPECT_EQ(window.GetItemText(IDC_FRAME_TIMEOUT), "33");
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 1);
    // Loading a set multi_master has to enable the field just as a click on the box does.
    EXPECT_TRUE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    EXPECT_EQ(window.GetItemText(IDC_SLAVE_TIMEOUT), "777");
}

TEST_F(ProfileFileTest, ABadFileLeavesTheFormAndSaysWhichField) {
    const FormValues before = ReadFormValues(window);
    // This is well-formed JSON with the right format and version; only the baud rate fails, as
    // 12345 is not in the list.
    const std::string path = Write(
        "bad.json", R"({"format": "marovel-profile", "version": 1, "hub_port": {"baud": 12345}})");
    window.ScriptFileName(path);
    window.SystemCommand(IDM_LOADPROFILE);

    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].title, "提示");
    const std::string& text = window.Boxes()[0].text;
    EXPECT_EQ(text.substr(0, text.find('\n')), "配置文件有误，未载入");
    // The message names the file first and then the path to the field within it.
    EXPECT_NE(text.find(path + ": hub_port.baud: 12345 is not one of"), std::string::npos) << text;
    EXPECT_EQ(ReadFormValues(window), before);
}

// With no file name scripted the dialogs count as cancelled, and neither command may show a box or
// touch the form.
TEST_F(ProfileFileTest, ACancelledDialogDoesNothingAndAFailedSaveSaysWhy) {
    const FormValues before = ReadFormValues(window);
    window.SystemCommand(IDM_LOADPROFILE);  // no file chosen
    window.SystemCommand(IDM_SAVEPROFILE);
    EXPECT_TRUE(window.Boxes().empty());
    EXPECT_EQ(ReadFormValues(window), before);

    // This folder is never created, so the file cannot be opened for writing.
    window.ScriptFileName(PathOf("no-such-folder/saved.json"));
    window.SystemCommand(IDM_SAVEPROFILE);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text.substr(0, window.Boxes()[0].text.find('\n')),
              "配置文件保存失败");
}

}  // namespace
}  // namespace marovel::test
