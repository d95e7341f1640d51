// Whether standard error is a terminal a person watches, on which the
// console's status line (cli/console.h) can be drawn and cleared with
// escape sequences: on POSIX a terminal whose TERM is set and not "dumb".
// On Windows a console takes them only with its virtual terminal processing
// on: it is switched on while an ErrorTerminal lives and given back as it
// was; a console that cannot (before Windows 10) counts as no terminal, and
// the wait is told in lines of their own.
#pragma once

#include <cstdint>

namespace marovel::cli {

class ErrorTerminal {
public:
    ErrorTerminal();
    ~ErrorTerminal();
    ErrorTerminal(const ErrorTerminal&) = delete;
    ErrorTerminal& operator=(const ErrorTerminal&) = delete;

    bool Usable() const { return m_usable; }

private:
    bool m_usable = false;
    void* m_console = nullptr;  // Windows: the console whose mode is given back
    uint32_t m_modeBefore = 0;
};

}  // namespace marovel::cli
