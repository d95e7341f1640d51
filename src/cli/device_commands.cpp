/*
 * Prepares what the hub commands share, then hands over to RunProvision or RunHubCommand. Listing
 * the ports needs none of it and leaves first. For the others the order matters: ports are chosen,
 * the console is set up, trace and log files are opened, signals are watched, and for provision
 * the unit store is opened, so each of these can still fail before a hub is touched. The objects
 * live in this function and the commands borrow them through references and raw pointers.
 */
#include "cli/device_commands.h"

#include <iostream>
#include <memory>
#include <stop_token>

#include "cli/console.h"
#include "cli/error_terminal.h"
#include "cli/exit_codes.h"
#include "cli/hub_commands.h"
#include "cli/interrupt_watch.h"
#include "cli/json_results.h"
#include "cli/port_choice.h"
#include "cli/ports_command.h"
#include "cli/provision_command.h"
#include "cli/provision_log.h"
#include "cli/station_store.h"
#include "cli/trace_log.h"

namespace marovel::cli {

int RunDeviceCommand(const CliRequest& request, const std::vector<Profile>& profiles,
                     CliStreams streams) {
    if (request.command == Command::kPorts) {
        return RunPortsCommand(request, streams);
    }
    // A failure before any port has a result: its message, and with --json
    // its result too.
    const auto failed = [&](int exitCode, const std::string& text, Console* console) {
        // Once the console exists, messages must go through it, to keep clear of its status line
        // and of other threads; the failure to choose a port comes before that.
        if (console != nullptr) {
            console->Line(text);
        } else {
            streams.err << text << "\n";
        }
        if (request.json) {
            streams.out << FailureJson(exitCode, text);
            streams.out.flush();
        }
        return exitCode;
    };
    const PortChoice choice = ChoosePorts(request.ports);
    if (choice.exitCode != kExitSuccess) {
        std::string text = choice.error;
        // One line end is dropped because failed() adds its own, and the JSON text should not
        // carry it either.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return failed(choice.exitCode, text, nullptr);
    }
    // The countdown line only where a person watches it.
    const ErrorTerminal terminal;
    // The terminal check concerns the process's own standard error, so a caller's other stream,
    // such as a test's string stream, gets no escape sequences.
    Console console(streams.err, &streams.err == &std::cerr && terminal.Usable(), request.quiet);
    std::string error;
    std::unique_ptr<TraceLog> trace;
    if (!request.trace.empty() && !(trace = TraceLog::Open(request.trace, console, error))) {
        return failed(kExitUsage, error, &console);
    }
    // Only without --trace; a trace opened above is kept rather than replaced.
    if (request.verbose && !trace) {
        trace = TraceLog::Steps(console);
    }
    std::unique_ptr<ProvisionLog> log;
    if (request.command == Command::kProvision && !request.log.empty()) {
        std::string notice;
        if (!(log = ProvisionLog::Open(request.log, error, notice))) {
            return failed(kExitUsage, error, &console);
        }
        if (!notice.empty()) {
            console.Line(notice);
        }
    }

    // Declared before the watch, so it is destroyed after it.
    std::stop_source interrupt;
    const InterruptWatch interrupts(interrupt);
    if (!interrupts.Failure().empty()) {
        console.Line("warning: " + interrupts.Failure() +
                     "; Ctrl-C, SIGTERM and SIGHUP end the program at once");
    }
    // The store is opened before any hub is touched: a station that cannot
    // record its units does not start. Signals are watched by then, since
    // its sender may already be at work.
    std::unique_ptr<StationStore> store;
    std::string station = request.station;
    if (request.command == Command::kProvision) {
        store = OpenStationStore(request.db, error);
        // Failure is judged by the message, not by a null store; the code after the run allows for
        // a null one.
        if (!error.empty()) {
            return failed(kExitUsage, error, &console);
        }
        // The host name is looked up only when --station is absent.
        if (station.empty() && (station = HostStationName()).empty()) {
            return failed(kExitUsage,
                          "the system gives no host name; name the station with --station",
                          &console);
        }
    }

    // Null for commands that take no file, such as read and reset.
    const Profile* profile = profiles.empty() ? nullptr : &profiles.front();
    if (request.command == Command::kProvision) {
        // Dereferences profile, so provision must arrive with its file read.
        const int exitCode =
            RunProvision({request, *profile, station, choice.ports, console, trace.get(), log.get(),
                          store.get(), interrupt, interrupts},
                         streams);
        if (store) {
            // Closed only after the run has returned. What Close reports is shown even with
            // --quiet, but the exit code stays that of the run.
            if (const std::string left = store->Close(); !left.empty()) {
                console.Line(left);
            }
        }
        return exitCode;
    }
    // The temporary context lives until RunHubCommand returns, which covers the port threads that
    // refer to it.
    return RunHubCommand(
        {request, profile, choice.ports, console, trace.get(), interrupt, interrupts}, streams);
}

}  // namespace marovel::cli
