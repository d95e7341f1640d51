// The holder scan, done again only when someone may have opened the port.
//
// A scan of every process's descriptors (port_holders.h) costs the kernel a
// few microseconds per descriptor on the machine, which a busy machine
// turns into half a second at every open of the port. Yet a scan that found
// no other holder stays true until another process gets a descriptor for the
// device, and it can get one only by opening a node of it, or from a process
// that already held one (by fork or over a socket), which that scan would
// have named. So before a scan, a PortHolderWatch marks the port's node with
// fanotify for every successful open (FAN_OPEN on the inode: whatever name,
// link, bind mount or /proc/PID/fd path it is opened by, and the slave a
// pseudo-terminal's master hands out with TIOCGPTPEER); the next check reads
// the queued opens without waiting, and when none came from another process
// and the last scan found no holder, its answer stands. Opens by this very
// process are the link's own. An event without a pid (another user's
// process seen by an unprivileged watcher, a process of another pid
// namespace) or a queue that overflowed counts as another process. A port
// found busy is scanned again at every check. Where fanotify is refused (a
// kernel before 5.13 for other users than root, seccomp, a file system that
// cannot name its files), every check scans.
//
// Not seen: another node of the same device made with mknod (in a
// container's own /dev, say) is another inode, whose opens are not watched;
// and a process that the scan could not inspect (someHidden) may hand a
// descriptor it held to one the scan could, without any open.
//
// Owner: the serial link, one per link for the link's life, so that the
// window program's and each station port's repeated opens share it; it
// holds one descriptor (the fanotify group's) and none of the port. Called
// from one thread at a time, as the link is.
#pragma once

#include <sys/stat.h>

#include "link/port_holders.h"
#include "link/unique_fd.h"

namespace marovel {

class PortHolderWatch {
public:
    enum class Mode {
        kWatch,       // scan only when the port may have gained a holder
        kScanAlways,  // scan at every check, as where fanotify is refused
    };

    explicit PortHolderWatch(Mode mode = Mode::kWatch) : m_mode(mode) {}

    // The holders of the port this process has open on `port`, whose fstat
    // is `opened`: as FindPortHolders(opened.st_rdev) would find them.
    PortHolders Check(int port, const struct stat& opened);

    // How many checks have scanned, and whether opens of the port are
    // watched now.
    long FullScans() const { return m_fullScans; }
    bool Watching() const { return m_events.Valid(); }

private:
    void Arm(int port, const struct stat& opened);

    const Mode m_mode;
    UniqueFd m_events;      // the fanotify group, marked on the node
    struct stat m_node {};  // the marked node's numbers
    PortHolders m_last;
    bool m_lastFree = false;  // the last scan found no holder
    long m_fullScans = 0;
};

}  // namespace marovel
