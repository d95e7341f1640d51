// PortMonitor: hears serial ports come and go, so that a program waiting
// for an adapter to be plugged in sleeps until it is, instead of looking for
// it over and over. On Linux a udev monitor on the tty subsystem: an event
// arrives once udev has made the node and its links (by-id, by-path), so a
// port named by a link can be opened as soon as its event is read.
//
// The monitor is toolkit-neutral: a window adds Fd() to its own event loop
// (a socket notifier) and calls Drain() when it is readable; a blocking
// program calls Wait(), which also ends at a stop request. Events come only
// where udev runs (its control socket exists): in a container without udev,
// or on Windows (port_monitor_win32.cpp, which hears nothing), Hears() is
// false and the caller looks for its port on a timer instead. Ports that
// are no device udev knows (a pseudo-terminal) have no events either.
#pragma once

#include <algorithm>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace marovel {

struct PortEvent {
    enum class Kind { kAdded, kRemoved };
    Kind kind = Kind::kAdded;
    std::string node;                // /dev/ttyUSB0
    std::vector<std::string> links;  // /dev/serial/by-id/..., /dev/serial/by-path/...

    // Whether path is the node or one of its links.
    bool Names(const std::string& path) const {
        return !path.empty() &&
               (node == path || std::find(links.begin(), links.end(), path) != links.end());
    }
};

class PortMonitor {
public:
    // A monitor listening from now on; one that hears nothing when the
    // system offers none.
    PortMonitor();
    ~PortMonitor();
    PortMonitor(const PortMonitor&) = delete;
    PortMonitor& operator=(const PortMonitor&) = delete;

    // Whether ports coming and going are heard at all.
    bool Hears() const;
    // The descriptor that becomes readable when events wait; -1 when none.
    int Fd() const;
    // The events that have arrived, oldest first, without waiting.
    std::vector<PortEvent> Drain();
    // Waits until events arrive or stop is requested, and returns them;
    // empty when stopped, or at once when the monitor hears nothing.
    std::vector<PortEvent> Wait(std::stop_token stop);

private:
    class Listener;
    std::unique_ptr<Listener> m_listener;
};

}  // namespace marovel
