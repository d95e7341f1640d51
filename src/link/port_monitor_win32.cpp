// No monitor on Windows: the station looks for its port on a timer there.
#include <algorithm>

#include "link/port_monitor.h"

namespace marovel {

class PortMonitor::Listener {};

PortMonitor::PortMonitor() = default;

PortMonitor::~PortMonitor() = default;

bool PortMonitor::Hears() const {
    return false;
}

int PortMonitor::Fd() const {
    return -1;
}

std::vector<PortEvent> PortMonitor::Drain() {
    return {};
}

std::vector<PortEvent> PortMonitor::Wait(std::stop_token /*stop*/) {
    return {};
}

}  // namespace marovel
