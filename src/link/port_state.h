// Whether a port could be taken now, found without opening it: an open
// raises the modem lines of a port that another program may be using, and
// resets many a device that hangs on DTR. So the node is looked at instead:
//   gone           its node has gone (an adapter pulled out while listing)
//   no permission  this user may not open it; the reason names the group
//                  that may and the fix, as the serial link says it
//   busy           another process holds it (the holder scan of
//                  port_holders.h), with that process where it can be seen
//   free           none of these; a holder hidden from this user, or one
//                  that only an open would meet (its exclusive flag), is not
//                  seen here.
// Used by marovel-cli's ports command.
#pragma once

#include <string>

#include "link/link_failure.h"

namespace marovel {

enum class PortAvailability { kFree, kBusy, kNoPermission, kGone };

struct PortState {
    PortAvailability availability = PortAvailability::kFree;
    // Why the port cannot be taken, as an open of it would have failed
    // (stage kNotFound, kNoPermission or kBusy); stage kNone when free.
    // LinkFailureText words it.
    LinkFailure reason;
};

PortState ReadPortState(const std::string& path, const std::string& procRoot = "/proc");

}  // namespace marovel
