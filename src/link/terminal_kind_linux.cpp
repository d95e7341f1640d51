#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "link/terminal_kind.h"

namespace marovel {
namespace {

// The virtual consoles share their major number with the old serial lines,
// which begin at minor 64 (ttyS0).
constexpr unsigned kLastVirtualConsole = 63;

}  // namespace

LinkFailureStage RefusedTerminal(dev_t device) {
    if (device == makedev(TTYAUX_MAJOR, 0)) {
        return LinkFailureStage::kOwnTerminal;
    }
    if (device == makedev(TTYAUX_MAJOR, 1) ||
        (major(device) == TTY_MAJOR && minor(device) <= kLastVirtualConsole)) {
        return LinkFailureStage::kConsole;
    }
    return LinkFailureStage::kNone;
}

bool ControlsThisSession(int fd) {
    // The kernel tells a terminal's session only to the processes it controls.
    pid_t session = 0;
    return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

}  // namespace marovel
