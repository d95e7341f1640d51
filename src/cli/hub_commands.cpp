#include "cli/hub_commands.h"

#include <chrono>
#include <memory>
#include <optional>

#include "cli/cli_files.h"
#include "cli/exit_codes.h"
#include "cli/hub_outcome.h"
#include "cli/json_results.h"
#include "cli/parallel_ports.h"
#include "config/choice_json.h"
#include "config/json_text.h"
#include "config/profile_diff.h"
#include "config/profile_writer.h"
#include "config/record_plausibility.h"
#include "config/record_text.h"
#include "config/terminal_text.h"
#include "exchange/hub_session.h"
#include "exchange/hub_timing.h"
#include "exchange/hub_write.h"
#include "link/link_failure.h"

namespace marovel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// One port's part of the result.
struct PortRun {
    int exitCode = kExitSuccess;
    std::string out;       // its standard output, as text
    bool printed = false;  // out went to standard output already
    ProfileJson json;      // its --json line, "port" and "exit" added at the end
};

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// One command on one port, on that port's thread.
class PortCommand {
public:
    PortCommand(const HubCommandContext& context, const std::string& port, CliStreams streams)
        : m_context(context),
          m_streams(streams),
          m_request(context.request),
          m_port(port),
          m_link(MakePlatformSerialLink([this](std::string_view text) { Say(std::string(text)); })),
          m_session(*m_link, port, context.stop.get_token(),
                    context.trace != nullptr ? context.trace->For(port) : ByteTrace(),
                    context.trace != nullptr ? context.trace->StepsFor(port) : StepTrace()) {}

    PortRun Run() {
        // --wait covers the adapter and the hub: at most an hour (the
        // command line's limit), so the deadline cannot overflow.
        m_begin = Clock::now();
        m_deadline = m_begin + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(m_request.waitSeconds));
        if (!OpenWhenThere()) {
            if (m_stoppedWaiting) {
                return Fail(kExitInterrupted, "interrupted");
            }
            // The reason may quote another process's name.
            const std::string reason = OpenFailureText(m_session.OpenFailure());
            return Fail(kExitPortUnavailable, reason, TerminalText(reason));
        }
        Note("opened at 115200 8N1, DTR and RTS raised");
        PortRun run = Converse();
        m_session.Close();
        Note("closed");
        return run;
    }

private:
    // Opens the port. One that is not there (an adapter not plugged in yet)
    // is looked for again every poll period until the wait is over; one that
    // is there but cannot be opened (permission, busy, not a terminal) fails
    // at once, as waiting would not change it.
    bool OpenWhenThere() {
        while (!m_session.Open()) {
            if (m_session.OpenFailure().stage != LinkFailureStage::kNotFound ||
                Clock::now() + kPollPeriod > m_deadline) {
                return false;
            }
            if (!m_waitedForAdapter) {
                m_waitedForAdapter = true;
                Tell("not there yet; waiting for the adapter to be plugged in");
            }
            if (!m_session.SleepUntil(Clock::now() + kPollPeriod)) {
                m_stoppedWaiting = true;
                return false;
            }
        }
        return true;
    }

    PortRun Converse() {
        const std::optional<HubConfigRecord> held = AwaitHub();
        if (!held) {
            return std::move(m_run);
        }
        switch (m_request.command) {
            case Command::kRead:
                return Read(*held);
            case Command::kWrite:
                return Write(*held);
            case Command::kDiff:
                return Diff(*held);
            case Command::kReset:
                return ResetHub();
            default:
                return Fail(kExitUsage, "not a command for a hub");
        }
    }

    // The hub's record, once it answers within --wait; none after a failure.
    std::optional<HubConfigRecord> AwaitHub() {
        // GETs keep the pace of the command's start; after a wait for the
        // adapter they start when it has come.
        const Clock::time_point start = m_waitedForAdapter ? Clock::now() : m_begin;
        const Clock::time_point deadline = m_deadline;
        const auto unanswered = [&](const HubReply& answer) {
            if (answer.answer == HubAnswer::kInvalid) {
                Tell(NotARecordText(answer) + (m_session.LineClean()
                                                   ? "; asking again"
                                                   : "; asking again once the line is quiet"));
            }
            m_context.console.Waiting(m_port, deadline);
        };
        const HubReply reply = m_session.AwaitRecord(start, deadline, unanswered);
        m_context.console.NotWaiting(m_port);
        if (reply.answer != HubAnswer::kReply) {
            Failed(ExitCodeOf(reply.answer), AwaitFailureText(reply, m_request.waitSeconds));
            return std::nullopt;
        }
        return ReplyRecord(reply);
    }

    PortRun Read(const HubConfigRecord& record) {
        ProfileText profile = WriteProfile(record);
        if (m_request.json || m_request.format == OutputFormat::kJson) {
            for (const std::string& warning : profile.warnings) {
                Tell("warning: " + warning);
            }
        }
        m_run.json["profile"] = ProfileJson::parse(profile.text);
        m_run.json["record"] = RecordHex(record);
        switch (m_request.format) {
            case OutputFormat::kJson:
                m_run.out = std::move(profile.text);
                break;
            case OutputFormat::kText:
                m_run.out = RecordTable(record);
                break;
            case OutputFormat::kHex:
                m_run.out = RecordHexDump(record);
                break;
        }
        return std::move(m_run);
    }

    PortRun Write(const HubConfigRecord& before) {
        const Profile& profile = *m_context.profile;
        const HubConfigRecord target = ApplyProfile(before, profile);
        const std::vector<std::string> changes = DiffRecordAndProfile(before, profile);
        m_run.json["result"] = "failed";
        m_run.json["verified"] = false;
        m_run.json["reset"] = false;
        m_run.json["changes"] = changes;
        m_run.json["before"] = RecordHex(before);
        m_run.json["after"] = nullptr;
        // A record that no write leaves in a hub may be bytes misread from
        // the line: no SET is built on it unless the user says so. A dry run
        // refuses alike, so that it foretells the write.
        if (!m_request.acceptUnusual && !PlausibleRecord(before)) {
            return Fail(kExitBadReply, UnusualRecordRefusal(before));
        }
        m_run.out = Lines(changes);
        if (m_context.ports.size() == 1 && !m_request.json) {
            // What will change, before it does, for a person watching one hub.
            if (const std::string failure = WriteOutput(m_run.out, {}, m_streams.out);
                !failure.empty()) {
                return Fail(kExitUsage, failure);
            }
            m_run.printed = true;
        }
        if (const std::string unnamed = UnnamedChanges(before, target, profile); !unnamed.empty()) {
            Tell("writing also changes record bytes " + unnamed +
                 ", which no field of the file names: the hub holds reserved bytes that are not "
                 "zero or a multi-master flag other than 0 or 1, and a write sends them as the "
                 "window does");
        }
        if (m_request.dryRun) {
            m_run.json["result"] = "dry-run";
            Tell("dry run: nothing written");
            return std::move(m_run);
        }
        const HubWrite write = WriteRecord(m_session, before, target, !m_request.noVerify);
        switch (write.result) {
            case WriteResult::kUnchanged:
                m_run.json["result"] = "unchanged";
                m_run.json["after"] = RecordHex(before);
                Tell("the hub holds the profile already; nothing written");
                break;
            case WriteResult::kWritten:
                m_run.json["result"] = "written";
                Tell("written; not read back (--no-verify)");
                break;
            case WriteResult::kVerified:
                m_run.json["result"] = "written";
                m_run.json["verified"] = true;
                m_run.json["after"] = RecordHex(*write.readBack);
                Tell("written, read back and verified");
                break;
            case WriteResult::kVerifyFailed: {
                m_run.json["result"] = "written";
                m_run.json["after"] = RecordHex(*write.readBack);
                std::string text = "the record read back differs from the one written";
                const std::vector<std::string> lines =
                    DiffProfiles(ProfileOfRecord(*write.readBack), ProfileOfRecord(target));
                if (lines.empty()) {
                    text += " at record bytes " + DifferingOffsets(*write.readBack, target);
                } else {
                    text += " (read back -> written):";
                    for (const std::string& line : lines) {
                        text += "\n  " + line;
                    }
                }
                return Fail(kExitVerifyFailed, text);
            }
            case WriteResult::kFailed:
                return Fail(ExitCodeOf(write.answer.answer),
                            StepFailureText(write.failedAt, write.answer));
        }
        if (m_request.reset) {
            return ResetHub();
        }
        return std::move(m_run);
    }

    PortRun Diff(const HubConfigRecord& record) {
        const std::vector<std::string> lines = DiffRecordAndProfile(record, *m_context.profile);
        m_run.out = Lines(lines);
        m_run.json["differences"] = lines;
        if (!lines.empty()) {
            m_run.exitCode = kExitDifferent;
            m_run.json["error"] = DifferencesText(lines.size());
        }
        return std::move(m_run);
    }

    PortRun ResetHub() {
        const HubReply reply = m_session.Reset();
        if (reply.answer != HubAnswer::kReply) {
            return Fail(ExitCodeOf(reply.answer), reply.answer == HubAnswer::kStopped
                                                      ? "interrupted before RESET"
                                                      : "the port has gone (adapter unplugged?) "
                                                        "before RESET");
        }
        if (m_run.json.contains("reset")) {
            m_run.json["reset"] = true;
        }
        Tell("RESET sent; the hub restarts");
        return std::move(m_run);
    }

    // Records the failure and its reason, for the message and for --json;
    // shown is the reason as the terminal shows it.
    void Failed(int exitCode, const std::string& text) { Failed(exitCode, text, text); }

    void Failed(int exitCode, const std::string& text, const std::string& shown) {
        Say(shown);
        m_run.exitCode = exitCode;
        m_run.json["error"] = text;
    }

    PortRun Fail(int exitCode, const std::string& text) { return Fail(exitCode, text, text); }

    PortRun Fail(int exitCode, const std::string& text, const std::string& shown) {
        Failed(exitCode, text, shown);
        return std::move(m_run);
    }

    // An error about the port, shown also with --quiet.
    void Say(const std::string& text) {
        m_context.console.Line(TerminalText(m_port) + ": " + text);
    }
    // Progress and warnings, which --quiet leaves out.
    void Tell(const std::string& text) {
        m_context.console.Info(TerminalText(m_port) + ": " + text);
    }

    void Note(const std::string& text) {
        if (m_context.trace != nullptr) {
            m_context.trace->Note(m_port, text);
        }
    }

    const HubCommandContext& m_context;
    CliStreams m_streams;
    const CliRequest& m_request;
    const std::string& m_port;
    PortRun m_run;
    const std::unique_ptr<SerialLink> m_link;
    HubSession m_session;
    Clock::time_point m_begin{};     // as the command began on this port
    Clock::time_point m_deadline{};  // when --wait is over
    bool m_waitedForAdapter = false;
    bool m_stoppedWaiting = false;  // a signal came while the adapter was awaited
};

// The first failure in port order; else a difference; else success.
int CombinedExitCode(const std::vector<PortRun>& runs) {
    int combined = kExitSuccess;
    for (const PortRun& run : runs) {
        if (run.exitCode >= kExitUsage) {
            return run.exitCode;
        }
        if (run.exitCode == kExitDifferent) {
            combined = kExitDifferent;
        }
    }
    return combined;
}

}  // namespace

int RunHubCommand(const HubCommandContext& context, CliStreams streams) {
    const std::vector<std::string>& ports = context.ports;
    std::vector<PortRun> runs(ports.size());
    RunOnEachPort(
        ports.size(), [&](size_t i) { runs[i] = PortCommand(context, ports[i], streams).Run(); },
        context.console);

    const CliRequest& request = context.request;
    const int stopped =
        context.interrupts.Interrupted() ? context.interrupts.ExitCode() : kExitInterrupted;
    std::string out;
    for (size_t i = 0; i < ports.size(); ++i) {
        PortRun& run = runs[i];
        if (run.exitCode == kExitInterrupted) {
            run.exitCode = stopped;  // the signal that stopped it: SIGTERM is 143
        }
        if (request.json) {
            ProfileJson line = ResultJson();
            line.update(ProfileJson{{"port", ports[i]}, {"exit", run.exitCode}});
            if (run.json.is_object()) {
                line.update(run.json);
            }
            out += JsonText(line) + "\n";
        } else if (run.printed) {
            continue;
        } else if (ports.size() > 1 && !run.out.empty()) {
            out += "==> " + TerminalText(ports[i]) + " <==\n" + run.out;
        } else {
            out += run.out;
        }
    }
    int exitCode = CombinedExitCode(runs);
    // -o FILE takes read's data on success; a failure leaves the file alone.
    const bool toFile = request.command == Command::kRead && !request.output.empty();
    if (!toFile || exitCode == kExitSuccess) {
        if (const std::string failure = WriteOutput(out, toFile ? request.output : "", streams.out);
            !failure.empty()) {
            context.console.Line(failure);
            exitCode = exitCode == kExitSuccess ? kExitUsage : exitCode;
        }
    }
    return context.stop.stop_requested() ? stopped : exitCode;
}

}  // namespace marovel::cli
