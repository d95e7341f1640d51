// Terminals that are no serial port although they look like one: the
// program's own terminal (/dev/tty, or its device by any name) and the
// consoles (/dev/console, the virtual consoles /dev/tty0 to /dev/tty63).
// Written to, a frame would land in front of a person, and the settings
// would leave their terminal raw; the POSIX serial link refuses them before
// a byte or a setting goes to them. Linux (terminal_kind_linux.cpp): by
// device number, and the own terminal by the session it controls.
#pragma once

#include <sys/types.h>

#include "link/link_failure.h"

namespace marovel {

// kOwnTerminal or kConsole for such a device number; kNone for any other.
LinkFailureStage RefusedTerminal(dev_t device);

// Whether the terminal open as fd is the one that controls this process's
// session, by whatever name it was opened.
bool ControlsThisSession(int fd);

}  // namespace marovel
