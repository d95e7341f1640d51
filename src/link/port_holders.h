// Which processes hold a serial port open.
//
// TIOCEXCL stops no one who runs as root, and the advisory lock stops only
// programs that take it, so a terminal program can hold a port that the link
// then opens too, and the two would split the device's replies between them.
// FindPortHolders looks, as fuser does, through the open descriptors of every
// process (/proc/PID/fd) for the port's character device. Left out are this
// process (a second open of its own meets the link's lock) and, for a
// pseudo-terminal, every process holding its master side: that process plays
// the device (the simulated hub), it is no second user of the port. The
// look costs the kernel a few microseconds per descriptor open on the
// machine: half a second for 100,000 on two small cores.
//
// Users: the serial link, before it takes a port, whenever its watch
// (port_holders_watch.h) has seen the port opened since its last look; the
// simulated hub, to tell when the last program on its port has gone; a port
// lister that reports ports as free, busy or not permitted.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace marovel {

struct PortHolder {
    long pid = 0;
    std::string name;  // the process's command name (/proc/PID/comm), "?" if unreadable
};

struct PortHolders {
    std::vector<PortHolder> processes;  // in pid order
    // Some processes could not be inspected: other users' when not root, or
    // all but one's own under a /proc mounted with hidepid. A holder may be
    // among them.
    bool someHidden = false;
};

// The holders of the character device `device` (a port's st_rdev), looked up
// under procRoot (a procfs mount). Never fails: what cannot be read counts
// as hidden.
PortHolders FindPortHolders(dev_t device, const std::string& procRoot = "/proc");

}  // namespace marovel
