// marovel-cli provision: a station that writes one profile into hub after
// hub. Every --port is watched on a thread of its own with GET every 400 ms.
// When a hub powers up on a port (its first answer after silence), it is
// written and read back at once, within its configuration window, or left
// alone when it holds the profile already, and the unit is recorded: one
// row in the unit database (station_store.h), one line in the --log file and
// one on standard output, all made from one units::UnitRecord. A unit whose record is
// unusual (record_plausibility.h) is not written without
// --accept-unusual-record. The port is armed for the next unit only once the
// current one has gone quiet (three GETs in a row without a byte: its window
// has closed, or it was unplugged), so that neither a restart after RESET
// nor a lost reply makes two units of one hub; it then says it is ready for
// the next. A port whose adapter goes is taken up again when it comes back:
// where udev runs, the station hears the adapter come and go (a udev
// monitor, link/port_monitor.h), so a --port naming a cable's position
// (/dev/serial/by-path/...) watches that position whatever adapter is
// plugged into it; elsewhere, and for a pseudo-terminal, it tries the port
// again every half second. Each unit records the port's by-id and by-path
// names. The station ends after --count
// units, or on Ctrl-C, SIGTERM or SIGHUP, with a summary on standard error;
// every unit taken up by then is recorded: committed to the unit database,
// then logged, then shown.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "cli/cli_request.h"
#include "cli/cli_streams.h"
#include "cli/console.h"
#include "cli/interrupt_watch.h"
#include "cli/provision_log.h"
#include "cli/station_store.h"
#include "cli/trace_log.h"
#include "config/profile.h"

namespace marovel::cli {

struct ProvisionContext {
    const CliRequest& request;
    const Profile& profile;
    const std::string& station;  // --station, or the host name
    const std::vector<std::string>& ports;
    Console& console;
    TraceLog* trace;                   // none without --trace
    ProvisionLog* log;                 // none without --log
    StationStore* store;               // none where the platform keeps no unit database
    std::stop_source interrupt;        // triggered by Ctrl-C, SIGTERM, SIGHUP
    const InterruptWatch& interrupts;  // which of them came
};

// Returns 130, 143 or 129 when a signal stopped it (interrupt_watch.h); 2
// when the database, the log or standard output could not be written; else the exit code
// of the first unit that failed; else 0.
int RunProvision(const ProvisionContext& context, CliStreams streams);

}  // namespace marovel::cli
