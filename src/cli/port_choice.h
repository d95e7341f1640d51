// The ports a device command runs on: those named with --port, in their
// order, or, when none is named, the system's only serial port. Several
// ports and none named: the list is shown and the command is a usage error.
// A port named twice, under the same or another path (a by-id link and its
// node), would be opened twice; that is a usage error too.
#pragma once

#include <string>
#include <vector>

namespace marovel::cli {

struct PortChoice {
    std::vector<std::string> ports;
    int exitCode = 0;   // non-zero: no ports; error says why
    std::string error;  // lines for standard error, each ending in a line end
};

PortChoice ChoosePorts(const std::vector<std::string>& named);

}  // namespace marovel::cli
