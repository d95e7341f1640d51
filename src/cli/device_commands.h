// The commands that talk to hubs, or look at the ports they hang on: ports,
// read, write, diff FILE (with the hub), reset and provision. They arrive
// here with their options read and their files already checked; here the
// ports are chosen, the trace and log files opened, Ctrl-C is watched, and
// the command runs.
#pragma once

#include <vector>

#include "cli/cli_request.h"
#include "cli/cli_streams.h"
#include "config/profile.h"

namespace marovel::cli {

// profiles holds the checked contents of request.files, in order.
int RunDeviceCommand(const CliRequest& request, const std::vector<Profile>& profiles,
                     CliStreams streams);

}  // namespace marovel::cli
