// What the serial link finds out about a port it could not open: the stage
// an error of the system's open stands for, who may open the port when this
// user may not, and who holds it when it is busy. The link's own helpers,
// used by its open (port_io.h) and by the port state (port_state.h).
#pragma once

#include <sys/types.h>

#include "link/link_failure.h"
#include "link/port_holders.h"

namespace marovel {

// The stage that the system's error number `error` (errno, or a Win32 error
// code) of opening `path` stands for.
LinkFailureStage OpenErrorStage(int error, const char* path);

// For kNoPermission: names the group that may open the port when this login
// session lacks it, and tells whether the user is already a member on record
// (so that only a new login is missing). Leaves the group empty when the
// port's group could not open it either, or when the session has it.
void DescribeMissingPermission(const char* path, LinkFailure& failure);

// For kBusy: the first holder, or whether holders may be hidden.
void DescribeHolders(const PortHolders& holders, LinkFailure& failure);

// For kBusy when only the port's path is known (the open itself failed).
void DescribeHoldersOf(const char* path, LinkFailure& failure);

}  // namespace marovel
