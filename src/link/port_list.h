// The system's list of serial ports.
//
// On Linux the kernel's serial devices as libudev enumerates them (the tty
// subsystem): ttys that hang on a device, without the phantom legacy 8250
// ports, each named by its node under /dev (/dev/ttyUSB0), the name under
// which the serial link opens it. Names come in natural order (ttyS2 before
// ttyS10). Tests hand the program a fake device tree (umockdev), which
// libudev reads as it reads the real one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace marovel {

// Fills names with the system's serial ports, in the system's order. Returns
// false, leaving names untouched, when the list cannot be read. On Windows
// the list is the registry's (port_list_win32.h).
bool ReadSystemPortList(std::vector<std::string>& names);

// Where that list is read, for a message that it cannot be: the sysfs class,
// or the registry key.
std::string PortListPlace();

// Where the main window's port list comes from: fills the names and returns
// true, or returns false when the list cannot be read.
using PortListSource = std::function<bool(std::vector<std::string>& names)>;

// The system's list.
PortListSource SystemPortListSource();

// `system` followed by `extras` that it does not list already, in their
// order: ports the user named that the system does not offer (a
// pseudo-terminal, a by-id link). When `system` cannot be read, the extras
// alone; when there are none either, the list cannot be read.
PortListSource WithExtraPorts(PortListSource system, std::vector<std::string> extras);

}  // namespace marovel
