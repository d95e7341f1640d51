// read, write, diff FILE and reset: each --port on a thread of its own with
// its own link and session, results printed in the order of the --port
// options once every port has ended.
//
// Every command first waits for the hub's configuration window (GET every
// 400 ms for up to --wait seconds) and acts the moment the hub answers. On
// standard output goes the data only: the profile, table or bytes of read,
// the changes of write, the differences of diff; with several ports each
// port's part, when it has one, under a "==> PORT <==" line; with --json one
// JSON object per port and line, with "error" whenever its exit is not 0
// (json_results.h). Everything else goes to standard error, led by the port.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "cli/cli_request.h"
#include "cli/cli_streams.h"
#include "cli/console.h"
#include "cli/interrupt_watch.h"
#include "cli/trace_log.h"
#include "config/profile.h"

namespace marovel::cli {

struct HubCommandContext {
    const CliRequest& request;
    const Profile* profile;  // write and diff: the file's profile
    const std::vector<std::string>& ports;
    Console& console;
    TraceLog* trace;                   // none without --trace
    std::stop_source stop;             // triggered by Ctrl-C, SIGTERM, SIGHUP
    const InterruptWatch& interrupts;  // which of them came
};

// Returns the exit code: 130, 143 or 129 when a signal stopped the command
// (interrupt_watch.h); else that of the first port,
// in --port order, that failed; else 1 when diff found differences on any
// port; else 0.
int RunHubCommand(const HubCommandContext& context, CliStreams streams);

}  // namespace marovel::cli
