// The watch over a port's opens, with fanotify.
//
// The group reports file ids rather than descriptors (FAN_REPORT_FID): a
// descriptor per event would open the port once more for every open seen,
// and file ids are also what lets a user other than root watch at all. No
// descriptor of the node is kept either, since every holder scan (this
// program's, fuser's) would then count this process as a holder. So the
// marked node is known by its numbers, and those are given again: a
// pseudo-terminal's number, and with it its node's inode number, goes to the
// next pair once a pair has gone. The mark reports that too: the node's end
// (FAN_DELETE_SELF) comes before any new node can have its numbers.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "link/port_holders_watch.h"

namespace marovel {
namespace {

// What happened to the node since the last drain.
enum class Since {
    kNothing,     // only this process opened it
    kOtherOpens,  // another process may have opened it
    kWatchEnded,  // the node has gone, or the group cannot be read
};

// Reads every queued event without waiting.
Since Drain(int events) {
    alignas(fanotify_event_metadata) char buffer[4096];
    const pid_t self = getpid();
    Since found = Since::kNothing;
    for (;;) {
        const ssize_t got = read(events, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return found;
        }
        if (got <= 0) {
            return Since::kWatchEnded;
        }
        ssize_t left = got;
        for (const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
             FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->vers != FANOTIFY_METADATA_VERSION || (event->mask & FAN_DELETE_SELF) != 0) {
                found = Since::kWatchEnded;
            } else if (found == Since::kNothing &&
                       ((event->mask & FAN_Q_OVERFLOW) != 0 || event->pid != self)) {
                // An overflow lost opens; pid 0 is a process this one may not
                // name; either may be another holder.
                found = Since::kOtherOpens;
            }
        }
    }
}

}  // namespace

PortHolders PortHolderWatch::Check(int port, const struct stat& opened) {
    if (m_mode == Mode::kWatch) {
        const Since since = m_events.Valid() ? Drain(m_events.Get()) : Since::kWatchEnded;
        if (since == Since::kWatchEnded || m_node.st_dev != opened.st_dev ||
            m_node.st_ino != opened.st_ino || m_node.st_rdev != opened.st_rdev) {
            // Before the scan, so that an open during it shows at the next check.
            Arm(port, opened);
        } else if (since == Since::kNothing && m_lastFree) {
            return m_last;
        }
    }
    m_last = FindPortHolders(opened.st_rdev);
    m_lastFree = m_last.processes.empty();
    ++m_fullScans;
    return m_last;
}

void PortHolderWatch::Arm(int port, const struct stat& opened) {
    m_events = UniqueFd(fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID,
                                      O_RDONLY | O_CLOEXEC));
    // The very node opened, whatever name it was opened by.
    if (m_events.Valid() && fanotify_mark(m_events.Get(), FAN_MARK_ADD, FAN_OPEN | FAN_DELETE_SELF,
                                          port, nullptr) != 0) {
        m_events.Reset();
    }
    // Without a group every check scans, as without fanotify at all.
    m_node = opened;
}

}  // namespace marovel
