// marovel-cli units: the units recorded by stations, from a station's file
// or a floor's server, as a table, JSON lines or CSV, filtered by time,
// result, station, batch and profile; `units show ID` prints one unit with
// what the station changed in the hub, field by field. The Windows build,
// which has no unit database, says so (units_command_win32.cpp).
#pragma once

#include "cli/cli_request.h"
#include "cli/cli_streams.h"

namespace marovel::cli {

// 0, or 2 with the reason on standard error (a filter that is no time or
// result, a database that cannot be read, an id that names no unit).
int RunUnitsCommand(const CliRequest& request, CliStreams streams);

}  // namespace marovel::cli
