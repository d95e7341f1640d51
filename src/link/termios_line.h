// The link's line settings in termios terms, for the POSIX serial link.
//
// Speeds: the bit rates that have a B constant; others (56000, 74880, ...)
// are refused, as a port that refuses the speed would. Data bits 5 to 8.
// StopBits::kOne is one stop bit, kTwo two (CSTOPB); kOneAndHalf exists on
// UARTs only with 5 data bits, where CSTOPB produces it, and is refused with
// any other size, as on Windows. Parity none, odd, even, and mark and space
// through CMSPAR. Parity checking (INPCK) is on whenever parity is on;
// without parity there is nothing to check. Nothing translates, echoes,
// edits or flow-controls a byte; every other flag stays as the port had it.
// Linux (termios_line_linux.cpp): CMSPAR and the speeds above 38400 are
// Linux's.
#pragma once

#include <termios.h>

#include "link/serial_link.h"

namespace marovel {

// Changes in `line` the settings that the link decides. False when the
// settings have no termios form.
bool ApplyLineSettings(const LinkSettings& settings, termios& line);

// Whether the port kept what was asked (a pseudo-terminal, for one, keeps 8
// bits and no parity whatever it is told).
bool SameLineSettings(const termios& wanted, const termios& actual);

}  // namespace marovel
