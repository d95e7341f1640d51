// A record as the commands that print one show it (factory, read): a profile
// (json), a table (text) or the 104 bytes (hex), to standard output or -o
// FILE; the profile's warnings go to standard error.
#pragma once

#include "cli/cli_request.h"
#include "cli/cli_streams.h"
#include "config/hub_config_record.h"

namespace marovel::cli {

// Returns the exit code: success, or a usage error when the output cannot be
// written.
int PrintRecord(const HubConfigRecord& record, const CliRequest& request, CliStreams streams);

}  // namespace marovel::cli
