// marovel-cli ports: every serial port the system lists, with what udev
// tells about it (by-id and by-path names, driver, USB ids, serial number,
// product string, maker and model, from the hardware database where the
// adapter names neither) and whether it could be taken now (free, busy with
// its holder, no permission with the group and the fix, gone). Nothing is
// opened.
#pragma once

#include "cli/cli_request.h"
#include "cli/cli_streams.h"

namespace marovel::cli {

int RunPortsCommand(const CliRequest& request, CliStreams streams);

}  // namespace marovel::cli
