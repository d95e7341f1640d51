// Whether a port's device is still there. A program that holds a port open
// and hears nothing from it cannot tell a silent device from an adapter that
// was pulled out by the open descriptor alone; the node tells: an unplugged
// adapter takes its /dev node and its by-id link with it, a silent hub on a
// plugged adapter leaves both. Used by the hub session (exchange/hub_session.h).
#pragma once

#include <string>

namespace marovel {

// False only when nothing is found at path any more (a by-id link is
// followed); a path that cannot be looked at counts as present.
bool PortPresent(const std::string& path);

}  // namespace marovel
