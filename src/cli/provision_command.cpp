#include "cli/provision_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "cli/exit_codes.h"
#include "cli/hub_outcome.h"
#include "cli/parallel_ports.h"
#include "config/record_plausibility.h"
#include "config/terminal_text.h"
#include "exchange/hub_session.h"
#include "exchange/hub_timing.h"
#include "exchange/hub_write.h"
#include "exchange/unit_watch.h"
#include "link/port_details.h"
#include "link/port_monitor.h"

namespace marovel::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The profile as a unit names it: its file's name without the folder. Not
// std::filesystem, which would read UTF-8 as the ANSI code page on Windows.
std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Station {
public:
    Station(const ProvisionContext& context, CliStreams streams)
        : m_context(context),
          m_request(context.request),
          m_streams(streams),
          m_relay(context.interrupt.get_token(), [this] { m_finish.request_stop(); }),
          m_profileName(FileName(context.request.files.front())),
          m_profileSha256(ProfileDigest(context.profile)) {}

    int Run() {
        const Clock::time_point start = Clock::now();
        RunOnEachPort(
            m_context.ports.size(), [this](size_t i) { WatchPort(m_context.ports[i]); },
            m_context.console);
        return Summary(Clock::now() - start);
    }

private:
    struct PortWatch {
        HubSession& session;
        PortDetails adapter;  // as found at the last open
    };

    // The names the station gives the adapter: its cable position, its own
    // name and its model, those it has.
    static std::string AdapterNames(const PortDetails& adapter) {
        std::string names;
        for (const std::string* name : {&adapter.byPath, &adapter.byId, &adapter.model}) {
            if (!name->empty()) {
                names += (names.empty() ? "" : ", ") + TerminalText(*name);
            }
        }
        return names;
    }

    // Waits until a port that could not be opened may be there: for udev to
    // add a tty, when the port was not found and udev tells of it (it was a
    // device udev knows, or has not been seen yet); else for the reopen
    // period: without udev, for a pseudo-terminal, and for a port that is
    // there but busy or not permitted, which changes without an event.
    void AwaitPort(PortMonitor& monitor, const PortWatch& watch, bool notFound) {
        const bool seen = !watch.adapter.path.empty();
        if (notFound && monitor.Hears() && (!seen || !watch.adapter.node.empty())) {
            for (;;) {
                const std::vector<PortEvent> events = monitor.Wait(m_finish.get_token());
                if (events.empty()) {
                    break;  // stopped, or the monitor failed: the timer below
                }
                for (const PortEvent& event : events) {
                    if (event.kind == PortEvent::Kind::kAdded) {
                        return;
                    }
                }
            }
        }
        watch.session.SleepUntil(Clock::now() + kReopenPeriod);
    }

    // Whether the event tells that the open port's device has gone.
    static bool Gone(const PortEvent& event, const PortWatch& watch) {
        return event.kind == PortEvent::Kind::kRemoved &&
               (event.Names(watch.session.Port()) || event.Names(watch.adapter.node));
    }

    void WatchPort(const std::string& port) {
        const auto say = [&](const std::string& text) {
            m_context.console.Line(TerminalText(port) + ": " + text);
        };
        const auto tell = [&](const std::string& text) {  // left out with --quiet
            m_context.console.Info(TerminalText(port) + ": " + text);
        };
        const std::unique_ptr<SerialLink> link =
            MakePlatformSerialLink([&say](std::string_view text) { say(std::string(text)); });
        HubSession session(
            *link, port, m_finish.get_token(),
            m_context.trace != nullptr ? m_context.trace->For(port) : ByteTrace(),
            m_context.trace != nullptr ? m_context.trace->StepsFor(port) : StepTrace());
        // Listening before the first open, so that an adapter plugged in
        // between a failed open and the wait is still heard.
        PortMonitor monitor;
        PortWatch watch{session, {}};
        std::string problem;  // the last reason the port could not be opened, told once
        UnitWatch units;
        Clock::time_point askAt = Clock::now();
        const auto gone = [&] {
            session.Close();
            Note(port, "closed: the port has gone");
            problem = "not there (adapter unplugged?); waiting for it";
            tell("the adapter has gone; waiting for it to come back");
        };
        while (!m_finish.stop_requested()) {
            if (!session.IsOpen()) {
                if (!session.Open()) {
                    const LinkFailure& failure = session.OpenFailure();
                    const std::string now =
                        failure.stage == LinkFailureStage::kNotFound
                            ? "not there (adapter unplugged?); waiting for it"
                            : TerminalText(OpenFailureText(failure)) + "; trying again";
                    if (now != problem) {
                        if (failure.stage == LinkFailureStage::kNotFound) {
                            tell(now);
                        } else {
                            say(now);
                        }
                        problem = now;
                    }
                    AwaitPort(monitor, watch, failure.stage == LinkFailureStage::kNotFound);
                    continue;
                }
                problem.clear();
                // A link (a cable position) is looked up again at every
                // open: another adapter may hang on it now.
                watch.adapter = ReadPortDetails(port);
                Note(port, "opened at 115200 8N1, DTR and RTS raised");
                const std::string names = AdapterNames(watch.adapter);
                tell("watching for hubs" + (names.empty() ? std::string() : " (" + names + ")"));
                monitor.Drain();  // what came before the open is of the past
                askAt = Clock::now();
            }
            session.SleepUntil(askAt);
            const Clock::time_point askedAt = Clock::now();
            const HubSession::SlotAnswer slot = session.PollSlot(askAt);
            askAt += kPollPeriod;
            switch (units.OnSlot(slot.reply, slot.asked)) {
                case UnitWatch::Event::kNewUnit:
                    if (!Unit(watch, slot.reply, askedAt)) {
                        return;
                    }
                    break;
                case UnitWatch::Event::kReady:
                    tell("ready for the next unit");
                    break;
                case UnitWatch::Event::kPortGone:
                    gone();
                    break;
                case UnitWatch::Event::kNothing:
                    break;
            }
            // Unplugged: udev tells at once, where silence takes three polls.
            const std::vector<PortEvent> events = monitor.Drain();
            if (session.IsOpen() &&
                std::any_of(events.begin(), events.end(),
                            [&](const PortEvent& event) { return Gone(event, watch); })) {
                units = UnitWatch();
                gone();
            }
            askAt = std::max(askAt, Clock::now());  // after a unit, at once
        }
        session.Close();
    }

    // Provisions the unit that answered; false when the station takes no
    // more units.
    bool Unit(PortWatch& watch, const HubReply& answer, Clock::time_point askedAt) {
        int number = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_noMoreUnits || (m_request.count > 0 && m_claimed >= m_request.count)) {
                return false;
            }
            number = ++m_claimed;
        }
        units::UnitRecord unit;
        try {
            unit = units::NewUnitRecord();
        } catch (const std::system_error& e) {
            // No random bytes from the system (before its pool is seeded):
            // no unit can be told apart, so none is taken up.
            std::lock_guard lock(m_mutex);
            m_context.console.Line(std::string("cannot make a unit's id: ") + e.what() +
                                   "; no more units are taken up");
            m_storeFailed = true;
            m_noMoreUnits = true;
            --m_claimed;
            if (m_finished == m_claimed) {
                m_finish.request_stop();
            }
            return false;
        }
        unit.startedAt = std::chrono::floor<milliseconds>(std::chrono::system_clock::now() -
                                                          (Clock::now() - askedAt));
        unit.station = m_context.station;
        unit.operatorName = m_request.operatorName;
        unit.batch = m_request.batch;
        unit.profileName = m_profileName;
        unit.profileSha256 = m_profileSha256;
        HubSession& session = watch.session;
        unit.port = session.Port();
        unit.byId = watch.adapter.byId;
        unit.byPath = watch.adapter.byPath;
        unit.result = units::UnitResult::kWritten;
        if (answer.answer == HubAnswer::kReply) {
            unit.before = ReplyRecord(answer);
        }
        if (!unit.before) {
            Failed(unit, ExitCodeOf(answer.answer), NotARecordText(answer));
        } else if (!m_request.acceptUnusual && !PlausibleRecord(*unit.before)) {
            // No SET on bytes that may have been misread from the line.
            Failed(unit, kExitBadReply, UnusualRecordRefusal(*unit.before));
        } else {
            const HubConfigRecord before = *unit.before;
            const HubConfigRecord target = ApplyProfile(before, m_context.profile);
            const HubWrite write = WriteRecord(session, before, target, true);
            switch (write.result) {
                case WriteResult::kUnchanged:
                    unit.result = units::UnitResult::kUnchanged;
                    unit.after = unit.before;
                    break;
                case WriteResult::kWritten:
                case WriteResult::kVerified:
                    unit.result = units::UnitResult::kWritten;
                    unit.after = write.readBack;
                    break;
                case WriteResult::kVerifyFailed:
                    unit.after = write.readBack;
                    Failed(unit, kExitVerifyFailed,
                           "the record read back differs from the one written at record bytes " +
                               DifferingOffsets(*write.readBack, target));
                    break;
                case WriteResult::kFailed:
                    Failed(unit, ExitCodeOf(write.answer.answer),
                           StepFailureText(write.failedAt, write.answer));
                    break;
            }
            if (unit.exitCode == kExitSuccess && m_request.reset) {
                const HubReply reset = session.Reset();
                unit.reset = reset.answer == HubAnswer::kReply;
                if (!unit.reset) {
                    Failed(unit, ExitCodeOf(reset.answer),
                           reset.answer == HubAnswer::kStopped ? "interrupted before RESET"
                                                               : "the port has gone before RESET");
                }
            }
        }
        unit.duration = std::chrono::duration_cast<milliseconds>(Clock::now() - askedAt);
        unit.finishedAt = std::chrono::floor<milliseconds>(std::chrono::system_clock::now());
        Record(unit, number);
        return true;
    }

    static void Failed(units::UnitRecord& unit, int exitCode, const std::string& error) {
        unit.exitCode = exitCode;
        unit.result = exitCode == kExitInterrupted ? units::UnitResult::kInterrupted
                                                   : units::UnitResult::kFailed;
        unit.reason = error;
    }

    // The unit is committed to the database first, then goes to the log,
    // whole and on the disk, and only then to standard output: a station
    // stopped meanwhile (a signal, a closed pipe) has recorded every unit
    // that it has shown. A database or log that cannot take a unit is told,
    // the unit still goes on to the others, and no more units are taken up.
    // Standard output that cannot be written is told once and stops
    // nothing; the exit code says so.
    void Record(units::UnitRecord unit, int number) {
        if (unit.result == units::UnitResult::kInterrupted && m_context.interrupts.Interrupted()) {
            unit.exitCode = m_context.interrupts.ExitCode();  // 143 for SIGTERM, as the program's
        }
        const std::string json = UnitJson(unit, number);
        // Committed outside the lock: ports finishing together do not wait
        // for each other's disk writes more than the store itself makes them.
        const std::string notStored =
            m_context.store != nullptr ? m_context.store->Record(unit) : std::string();
        std::lock_guard lock(m_mutex);
        ++m_finished;
        switch (unit.result) {
            case units::UnitResult::kWritten:
                ++m_written;
                break;
            case units::UnitResult::kUnchanged:
                ++m_unchanged;
                break;
            case units::UnitResult::kFailed:
                ++m_failed;
                if (m_firstFailure == kExitSuccess) {
                    m_firstFailure = unit.exitCode;
                }
                break;
            case units::UnitResult::kInterrupted:
                break;
        }
        if (!notStored.empty()) {
            m_context.console.Line(TerminalText(notStored) +
                                   (m_context.log != nullptr ? "; it goes on to the log" : "") +
                                   "; no more units are taken up");
            m_storeFailed = true;
            m_noMoreUnits = true;
        }
        if (m_context.log != nullptr) {
            if (const std::string failure = m_context.log->Append(json); !failure.empty()) {
                m_context.console.Line(failure + "; no more units are taken up");
                m_logFailed = true;
                m_noMoreUnits = true;
            }
        }
        if (!m_outputLost) {
            errno = 0;
            m_streams.out << (m_request.json ? json : UnitText(unit, number)) << '\n';
            m_streams.out.flush();
            if (!m_streams.out) {
                const int error = errno;
                m_outputLost = true;
                m_context.console.Line(
                    "standard output: cannot be written" +
                    (error != 0 ? ": " + std::string(std::strerror(error)) : std::string()) +
                    (m_context.log != nullptr ? "; the units go on to the log only"
                                              : "; the units are no longer shown") +
                    ", and the station ends with exit code 2");
            }
        }
        const bool counted = m_request.count > 0 && m_finished >= m_request.count;
        if (counted || (m_noMoreUnits && m_finished == m_claimed)) {
            m_finish.request_stop();
        }
    }

    int Summary(Clock::duration took) {
        const bool interrupted = m_context.interrupts.Interrupted();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(took).count());
        std::lock_guard lock(m_mutex);
        const int others = m_finished - m_written - m_unchanged - m_failed;
        m_context.console.Info(
            "provision: " + std::to_string(m_finished) + (m_finished == 1 ? " unit" : " units") +
            " in " + seconds + " s: " + std::to_string(m_written) + " written, " +
            std::to_string(m_unchanged) + " unchanged, " + std::to_string(m_failed) + " failed" +
            (others > 0 ? ", " + std::to_string(others) + " interrupted" : "") +
            (interrupted ? " (interrupted)" : ""));
        if (interrupted) {
            return m_context.interrupts.ExitCode();
        }
        if (m_storeFailed || m_logFailed || m_outputLost) {
            return kExitUsage;
        }
        return m_firstFailure;
    }

    void Note(const std::string& port, const std::string& text) {
        if (m_context.trace != nullptr) {
            m_context.trace->Note(port, text);
        }
    }

    const ProvisionContext& m_context;
    const CliRequest& m_request;
    CliStreams m_streams;
    // Ends every port's watch: Ctrl-C (relayed), the count reached, a log
    // that cannot be written once the units under way have ended.
    std::stop_source m_finish;
    std::stop_callback<std::function<void()>> m_relay;
    const std::string m_profileName;  // the file's name, as the station names its profile
    const std::string m_profileSha256;

    std::mutex m_mutex;
    int m_claimed = 0;
    int m_finished = 0;
    int m_written = 0;
    int m_unchanged = 0;
    int m_failed = 0;
    int m_firstFailure = kExitSuccess;
    bool m_noMoreUnits = false;
    bool m_storeFailed = false;
    bool m_logFailed = false;
    bool m_outputLost = false;  // standard output failed; nothing more is written to it
};

}  // namespace

int RunProvision(const ProvisionContext& context, CliStreams streams) {
    return Station(context, streams).Run();
}

}  // namespace marovel::cli
