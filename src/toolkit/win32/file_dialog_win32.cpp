#include "toolkit/win32/file_dialog_win32.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "res/ui_texts.h"
#include "res/wide_text_win32.h"

namespace marovel {
namespace {

// Pairs of a description and a pattern, each ending in a zero, the list in a
// second zero.
std::wstring ProfileFilter() {
    std::wstring filter;
    for (const char* part : {"配置文件 (*.json)", "*.json", "所有文件 (*.*)", "*.*"}) {
        filter += Utf16(UiText(part));
        filter += L'\0';
    }
    filter += L'\0';
    return filter;
}

// The longest path the wide functions take, so that no choice is cut off.
constexpr size_t kPathCapacity = 32768;

}  // namespace

std::string AskProfileFileName(HWND owner, FileDialogKind kind, std::string_view title,
                               std::string_view suggestedName) {
    const std::wstring filter = ProfileFilter();
    const std::wstring caption = Utf16(UiText(title));
    std::vector<wchar_t> path(kPathCapacity, L'\0');
    const std::wstring suggested = Utf16(suggestedName);
    suggested.copy(path.data(), std::min(suggested.size(), path.size() - 1));

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrTitle = caption.c_str();
    dialog.lpstrDefExt = L"json";
    // The process's current folder stays where the user started the program.
    dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    BOOL chosen = FALSE;
    if (kind == FileDialogKind::kSave) {
        dialog.Flags |= OFN_OVERWRITEPROMPT;
        chosen = GetSaveFileNameW(&dialog);
    } else {
        dialog.Flags |= OFN_FILEMUSTEXIST;
        chosen = GetOpenFileNameW(&dialog);
    }
    if (!chosen) {
        return {};  // cancelled, or CommDlgExtendedError() says why it could not be shown
    }
    return Utf8(path.data());
}

}  // namespace marovel
