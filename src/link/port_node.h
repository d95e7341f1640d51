// Which device a port's name leads to, so that two names of one port are
// told apart from two ports: on Linux a link (a by-id name, /dev/serial0)
// followed to its node; on Windows COM3, com3 and \\.\COM3 are one port.
// Used by marovel-cli to refuse a port named twice.
#pragma once

#include <string>

namespace marovel {

// The device path names; the name itself when it leads nowhere (yet).
std::string PortNode(const std::string& path);

}  // namespace marovel
