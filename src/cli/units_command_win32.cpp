/*
 * Answers every units request with the same message on standard error and kExitUsage, without
 * looking at the request.
 */
#include "cli/exit_codes.h"
#include "cli/units_command.h"

namespace marovel::cli {

int RunUnitsCommand(const CliRequest&, CliStreams streams) {
    streams.err << "units: the unit database is not available in the Windows build; the "
                   "station's --log file keeps its units, one JSON line each\n";
    return kExitUsage;
}

}  // namespace marovel::cli
