// The common file dialogs of Windows (GetSaveFileNameW, GetOpenFileNameW)
// for profile files: *.json first, all files second, ".json" added to a name
// typed without an extension. Texts cross the seam as UTF-16, the path comes
// back as UTF-8. Used by Win32DialogWindow's AskSaveFileName and
// AskOpenFileName.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace marovel {

enum class FileDialogKind { kSave, kOpen };

// Runs the dialog modally, owned by owner; the path chosen, or empty when
// the user cancelled or the dialog could not be shown.
std::string AskProfileFileName(HWND owner, FileDialogKind kind, std::string_view title,
                               std::string_view suggestedName);

}  // namespace marovel
