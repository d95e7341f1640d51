// The form saved to a profile file and loaded from one, through the window's
// system menu: the same files the command-line program reads and writes.
// What is saved is what Set would send; a file that cannot be loaded leaves
// the form as it was, and a box says why.
#include <string>

#include "config/profile.h"
#include "config/profile_file.h"
#include "config/profile_writer.h"
#include "config/record_codec.h"
#include "dialog/exchange_notices.h"
#include "dialog/main_dialog.h"
#include "toolkit/window_messages.h"

namespace marovel {
namespace {

constexpr const char* kSaveTitle = "保存配置到文件";
constexpr const char* kLoadTitle = "从文件载入配置";
constexpr const char* kSuggestedName = "hub-profile.json";
constexpr const char* kTextSaveFailed = "配置文件保存失败";
constexpr const char* kTextLoadFailed = "配置文件有误，未载入";

}  // namespace

void MainDialog::SaveProfileToFile() {
    const std::string path = m_wnd.AskSaveFileName(kSaveTitle, kSuggestedName);
    if (path.empty()) {
        return;
    }
    // Through the codec, so that the file holds exactly what Set would send.
    const ProfileText profile = WriteProfile(EncodeRecord(ReadFormValues(m_wnd)));
    const std::string failure = WriteTextFile(path, profile.text);
    if (!failure.empty()) {
        m_wnd.ShowMessageBox(std::string(kTextSaveFailed) + "\n" + failure, kTitleNotice, MB_OK);
    }
}

void MainDialog::LoadProfileFromFile() {
    const std::string path = m_wnd.AskOpenFileName(kLoadTitle);
    if (!path.empty()) {
        LoadProfile(path);
    }
}

void MainDialog::LoadProfile(const std::string& path) {
    const ProfileReading reading = ReadProfileFile(path);
    if (!reading.error.empty()) {
        m_wnd.ShowMessageBox(std::string(kTextLoadFailed) + "\n" + reading.error, kTitleNotice,
                             MB_OK);
        return;
    }
    // Only the fields the file gives change.
    ShowFormValues(m_wnd, ApplyProfile(ReadFormValues(m_wnd), reading.profile));
}

}  // namespace marovel
