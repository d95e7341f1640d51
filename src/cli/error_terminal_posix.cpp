#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "cli/error_terminal.h"

namespace marovel::cli {
namespace {

// A terminal whose type is unknown (TERM unset) or "dumb" (an editor's shell
// buffer, a log viewer) shows escape sequences as garbage.
bool TakesCursorControl() {
    const char* type = std::getenv("TERM");
    return type != nullptr && *type != '\0' && std::string_view(type) != "dumb";
}

}  // namespace

ErrorTerminal::ErrorTerminal() : m_usable(isatty(STDERR_FILENO) == 1 && TakesCursorControl()) {}

ErrorTerminal::~ErrorTerminal() = default;

}  // namespace marovel::cli
