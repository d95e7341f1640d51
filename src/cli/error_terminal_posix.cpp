#include <unistd.h>

#include "cli/error_terminal.h"

namespace marovel::cli {

ErrorTerminal::ErrorTerminal() : m_usable(isatty(STDERR_FILENO) == 1) {}

ErrorTerminal::~ErrorTerminal() = default;

}  // namespace marovel::cli
