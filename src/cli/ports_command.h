// marovel-cli ports: every serial port the system lists, with what sysfs and
// udev tell about it (by-id name, driver, USB ids, serial number, product
// name) and whether it could be taken now (free, busy with its holder, no
// permission with the group and the fix, gone). Nothing is opened.
#pragma once

#include "cli/cli_environment.h"
#include "cli/cli_request.h"
#include "cli/cli_streams.h"

namespace marovel::cli {

int RunPortsCommand(const CliRequest& request, const CliEnvironment& environment,
                    CliStreams streams);

}  // namespace marovel::cli
