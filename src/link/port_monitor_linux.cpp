// The udev monitor. libudev filters in the kernel (a socket filter on the
// subsystem), so only tty events wake the reader. A stop request reaches a
// waiting thread through an eventfd polled beside the monitor.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "link/port_monitor.h"
#include "link/udev_handles_linux.h"
#include "link/unique_fd.h"

namespace marovel {

class PortMonitor::Listener {
public:
    Listener() : m_context(udev_new()) {
        if (!m_context) {
            return;
        }
        UdevMonitor monitor(udev_monitor_new_from_netlink(m_context.get(), "udev"));
        if (!monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor.get()) < 0) {
            return;
        }
        m_monitor = std::move(monitor);
    }

    bool Hears() const {
        // Without the daemon nothing sends udev's events; the kernel's own
        // come before the node's links and permissions are made.
        return m_monitor && access("/run/udev/control", F_OK) == 0;
    }
    bool Listening() const { return m_monitor != nullptr; }
    int Fd() const { return m_monitor ? udev_monitor_get_fd(m_monitor.get()) : -1; }

    std::vector<PortEvent> Drain() {
        std::vector<PortEvent> events;
        if (!m_monitor) {
            return events;
        }
        // The socket does not block: receiving ends when nothing waits.
        while (const UdevDevice device{udev_monitor_receive_device(m_monitor.get())}) {
            const char* action = udev_device_get_action(device.get());
            const char* node = udev_device_get_devnode(device.get());
            if (action == nullptr || node == nullptr) {
                continue;
            }
            PortEvent event;
            if (std::strcmp(action, "add") == 0) {
                event.kind = PortEvent::Kind::kAdded;
            } else if (std::strcmp(action, "remove") == 0) {
                event.kind = PortEvent::Kind::kRemoved;
            } else {
                continue;
            }
            event.node = node;
            udev_list_entry* link = nullptr;
            udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(device.get())) {
                event.links.emplace_back(udev_list_entry_get_name(link));
            }
            events.push_back(std::move(event));
        }
        return events;
    }

private:
    UdevContext m_context;
    UdevMonitor m_monitor;
};

PortMonitor::PortMonitor() : m_listener(std::make_unique<Listener>()) {}

PortMonitor::~PortMonitor() = default;

bool PortMonitor::Hears() const {
    return m_listener->Hears();
}

int PortMonitor::Fd() const {
    return m_listener->Fd();
}

std::vector<PortEvent> PortMonitor::Drain() {
    return m_listener->Drain();
}

std::vector<PortEvent> PortMonitor::Wait(std::stop_token stop) {
    if (!m_listener->Listening()) {
        return {};
    }
    const UniqueFd stopped(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopped.Valid()) {
        return {};  // no way to be woken for a stop: the caller's timer must do
    }
    const std::stop_callback wake(stop, [&stopped] {
        const uint64_t one = 1;
        // A full counter is set already; nothing else can fail on an eventfd.
        [[maybe_unused]] const ssize_t written = write(stopped.Get(), &one, sizeof one);
    });
    for (;;) {
        pollfd waits[] = {{Fd(), POLLIN, 0}, {stopped.Get(), POLLIN, 0}};
        const int ready = poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        if (stop.stop_requested()) {
            return {};
        }
        std::vector<PortEvent> events = Drain();
        if (!events.empty()) {
            return events;
        }
        // Only events of no interest (a change): wait on.
    }
}

}  // namespace marovel
