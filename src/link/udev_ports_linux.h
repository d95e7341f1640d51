// What the Linux port list, the port details and the port monitor share:
// which of libudev's tty devices is a serial port a person can use, and the
// tty device a path leads to. Internal to src/link.
#pragma once

#include <libudev.h>

#include <functional>
#include <string>

#include "link/udev_handles_linux.h"

namespace marovel {

// Calls each with every tty device that is a usable serial port (see
// port_list_linux.cpp); false when the devices cannot be enumerated.
bool ForEachSerialPort(udev* context, const std::function<void(udev_device*)>& each);

// The tty device that path names: the node itself, any link to it that udev
// made (a by-id or by-path name), or any other link that leads to the same
// device. Null when path leads to no tty the system lists (a pseudo-terminal).
UdevDevice FindPortDevice(udev* context, const std::string& path);

}  // namespace marovel
