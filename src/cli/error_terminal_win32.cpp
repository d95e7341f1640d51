#include <windows.h>

#include "cli/error_terminal.h"

namespace marovel::cli {

ErrorTerminal::ErrorTerminal() {
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // A file or a pipe has no console mode.
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        return;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        m_usable = true;
        return;
    }
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return;
    }
    m_usable = true;
    m_console = console;
    m_modeBefore = mode;
}

ErrorTerminal::~ErrorTerminal() {
    if (m_console != nullptr) {
        // The console is the caller's (cmd.exe, PowerShell) after we end.
        SetConsoleMode(static_cast<HANDLE>(m_console), m_modeBefore);
    }
}

}  // namespace marovel::cli
