// How the main window's port list shows a port: by its short name while the
// list is closed (ttyUSB0, COM3), and by that name and what identifies the
// adapter while it is open ("ttyUSB0  FT232R USB UART · FTDI · A50285BI"),
// so that several adapters of one kind can be told apart. What the window
// opens is always the port's path; the labels only show it.
//
// The details come from the system (link/port_details.h) through a
// describer, so that tests and the demo can name ports of their own.
#pragma once

#include <functional>
#include <string>

#include "link/port_details.h"

namespace marovel {

struct PortLabels {
    std::string closed;  // ttyUSB0, pts/3, COM3
    std::string row;     // the closed label, then the adapter's names

    friend bool operator==(const PortLabels&, const PortLabels&) = default;
};

// The path without the /dev/ folder every Linux port lives in; other paths
// (COM3, a path elsewhere) as they are.
std::string ShortPortName(const std::string& path);

// The labels of a port from what the system tells about it.
PortLabels LabelsOfPort(const PortDetails& details);

// What the system tells about the port at a path.
using PortDescriber = std::function<PortDetails(const std::string& path)>;

// The system's own details (ReadPortDetails).
PortDescriber SystemPortDescriber();

}  // namespace marovel
