// The commands that talk to a hub: ports, read, write, diff FILE (with the
// hub), reset and provision. They arrive here with their options read and
// their files already checked.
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
