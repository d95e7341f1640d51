// marovel-cli provision as a station runs it: simulated hubs powering up at
// different times on several ports, each unit provisioned and logged once,
// a port armed again only after its unit has gone quiet (not by a restart
// or a lost reply), an adapter pulled out and plugged back in, a unit with
// an unusual record, and Ctrl-C with a summary; signals, a log on a full
// disk or torn by an earlier run, and standard output that is lost.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/choice_json.h"
#include "config/hex_text.h"
#include "hubsim/hub_simulator.h"
#include "support/json_lines.h"
#include "support/running_program.h"
#include "support/scratch_dir.h"
#include "support/simulated_hub.h"

namespace marovel::test {
namespace {

using hubsim::Behaviour;
using hubsim::FrameKind;
using hubsim::HubSimulator;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline{15000};

size_t Count(const HubSimulator& hub, FrameKind kind) {
    const auto frames = hub.Frames();
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [kind](const auto& f) { return f.kind == kind; }));
}

// The GETs at the end of the hub's log that it did not take: how many polls
// long a hub has been quiet.
size_t TrailingUntakenGets(const hubsim::HubState& s) {
    size_t count = 0;
    for (auto it = s.frames.rbegin(); it != s.frames.rend(); ++it, ++count) {
        if (it->kind != FrameKind::kGet || it->accepted) {
            break;
        }
    }
    return count;
}

// Written, and quiet since for long enough that the station has armed the
// port again: the third untaken GET in a row does that once its reply
// period is over, which the fourth GET shows.
bool QuietAfterItsUnit(const hubsim::HubState& s) {
    const bool set = std::any_of(s.frames.begin(), s.frames.end(),
                                 [](const auto& f) { return f.kind == FrameKind::kSet; });
    return set && TrailingUntakenGets(s) >= 4;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

bool Restarted(const hubsim::HubState& s) {
    return std::any_of(s.frames.begin(), s.frames.end(),
                       [](const auto& f) { return f.kind == FrameKind::kReset; });
}

// The record as the JSON output spells it: its bytes in hex, unseparated.
std::string Hex(const HubConfigRecord& record) {
    return HexBytes(hubsim::RecordBytes(record), "");
}

class CliProvisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_profile = m_scratch.File("port3.json", R"({"format": "marovel-profile", "version": 1,
                                                     "ports": [{}, {}, {"baud": 115200}, {}]})");
        m_log = m_dir + "/units.log";
        // The station's default unit database, here rather than in the user's.
        ASSERT_EQ(setenv("XDG_DATA_HOME", m_dir.c_str(), 1), 0);
    }

    std::string Contents(const std::string& path) const {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    static HubConfigRecord Provisioned() {
        HubConfigRecord record = hubsim::FactoryRecord();
        record.port3.baudIndex = 9;
        return record;
    }

    const ScratchDir m_scratch{"cli-provision"};
    const std::string m_dir = m_scratch.Path();
    std::string m_profile;
    std::string m_log;
};

// Three hubs power up at different times; the third holds the profile
// already. Then the first is powered up again as a new unit would be, once
// its first unit has gone quiet, and is provisioned again: four units, each
// once.
TEST_F(CliProvisionTest, HubsPoweringUpAtDifferentTimesAreEachProvisionedOnce) {
    // Each port is polled every 400 ms from the start, so the hubs, switched
    // on after their first, third and fifth GET, power up 800 ms apart.
    std::unique_ptr<HubSimulator> hubs[3];
    const size_t powerUpAtFrame[3] = {1, 3, 5};
    for (int i = 0; i < 3; ++i) {
        Behaviour behaviour;
        behaviour.powerUpAfter = std::chrono::hours(1);
        behaviour.powerUpAtFrame = powerUpAtFrame[i];
        hubs[i] = StartHub(behaviour);
        ASSERT_TRUE(hubs[i]);
    }
    hubs[2]->SetConfig(Provisioned());
    RunningProgram cli({MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hubs[0]->SlavePath(),
                        "--port", hubs[1]->SlavePath(), "--port", hubs[2]->SlavePath(), "--count",
                        "4", "--log", m_log});
    ASSERT_EQ(cli.Failure(), "");

    // The first unit's window closes 3 s after its power-up: GETs that the
    // hub no longer takes after its write are what arm the port again.
    ASSERT_TRUE(hubs[0]->WaitUntil(QuietAfterItsUnit, kDeadline));
    hubs[0]->SetConfig(hubsim::FactoryRecord());
    hubs[0]->PowerCycle();

    const ProgramRun run = cli.Finish(kDeadline);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<ProfileJson> log = JsonLines(Contents(m_log));
    ASSERT_EQ(log.size(), 4u) << Contents(m_log);
    const struct {
        int hub;
        const char* result;
    } expected[] = {{0, "written"}, {1, "written"}, {2, "unchanged"}, {0, "written"}};
    for (int u = 0; u < 4; ++u) {
        SCOPED_TRACE("unit " + std::to_string(u + 1));
        const ProfileJson& line = log[static_cast<size_t>(u)];
        EXPECT_EQ(line["unit"], u + 1);
        EXPECT_EQ(line["port"], hubs[expected[u].hub]->SlavePath());
        EXPECT_EQ(line["by_id"], nullptr);
        EXPECT_EQ(line["result"], expected[u].result);
        EXPECT_EQ(line["exit"], 0);
        EXPECT_EQ(line["after"], Hex(Provisioned()));
        EXPECT_EQ(line["before"],
                  Hex(expected[u].hub == 2 ? Provisioned() : hubsim::FactoryRecord()));
        EXPECT_GE(line["duration_ms"].get<int>(), 0);
        EXPECT_FALSE(line["time"].get<std::string>().empty());
    }
    EXPECT_EQ(Count(*hubs[0], FrameKind::kSet), 2u);
    EXPECT_EQ(Count(*hubs[1], FrameKind::kSet), 1u);
    EXPECT_EQ(Count(*hubs[2], FrameKind::kSet), 0u);
    for (const auto& hub : hubs) {
        EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(Provisioned()));
    }
    EXPECT_EQ(run.out, hubs[0]->SlavePath() + ": unit 1: written and verified in " +
                           std::to_string(log[0]["duration_ms"].get<int>()) + " ms\n" +
                           hubs[1]->SlavePath() + ": unit 2: written and verified in " +
                           std::to_string(log[1]["duration_ms"].get<int>()) + " ms\n" +
                           hubs[2]->SlavePath() +
                           ": unit 3: unchanged, the hub holds the profile already\n" +
                           hubs[0]->SlavePath() + ": unit 4: written and verified in " +
                           std::to_string(log[3]["duration_ms"].get<int>()) + " ms\n");
    EXPECT_NE(run.err.find("provision: 4 units in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": 3 written, 1 unchanged, 0 failed\n"), std::string::npos);
}

// One physical hub is one unit, one log line and at most one RESET, however
// it falls silent for a moment inside its window: restarting after the
// station's RESET, or losing a reply. Switched off and on again by the
// operator once it has gone quiet, it is a new unit.
TEST_F(CliProvisionTest, AHubIsOneUnitUntilItHasGoneQuiet) {
    struct Case {
        const char* what;
        void (*change)(Behaviour&);
        bool reset;                        // provision --reset
        bool powerCycle;                   // the operator switches it off and on once quiet
        std::vector<std::string> results;  // the log's lines
        size_t resets;
    };
    const Case cases[] = {
        {"silent for 400 ms after RESET, then a new 3 s window",
         [](Behaviour& b) { b.restartTime = milliseconds(400); },
         true,
         false,
         {"written"},
         1},
        {"one reply lost inside the window",
         // The unit's GET, the read-back, one poll answered, then the lost one.
         [](Behaviour& b) { b.lostGetReply = 4; },
         false,
         false,
         {"written"},
         0},
        {"switched off and on once quiet",
         [](Behaviour&) {},
         false,
         true,
         {"written", "unchanged"},
         0},
    };
    struct Run {
        const Case* c;
        std::unique_ptr<HubSimulator> hub;
        std::string log;
        std::unique_ptr<RunningProgram> cli;
    };
    std::vector<Run> runs;
    for (const Case& c : cases) {
        Behaviour behaviour;
        c.change(behaviour);
        Run r{&c, StartHub(behaviour), m_dir + "/units-" + std::to_string(runs.size()), {}};
        ASSERT_TRUE(r.hub);
        std::vector<std::string> args = {MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port",
                                         r.hub->SlavePath(),  "--log",     r.log};
        if (c.reset) {
            args.push_back("--reset");
        }
        if (c.powerCycle) {
            args.insert(args.end(), {"--count", "2"});
        }
        r.cli = std::make_unique<RunningProgram>(args);
        ASSERT_EQ(r.cli->Failure(), "");
        runs.push_back(std::move(r));
    }
    for (Run& r : runs) {
        const Case& c = *r.c;
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(r.hub->WaitUntil(QuietAfterItsUnit, kDeadline));
        if (c.powerCycle) {
            r.hub->PowerCycle();
        } else {
            ASSERT_TRUE(r.cli->Signal(SIGINT));
        }
        const ProgramRun run = r.cli->Finish(kDeadline);
        SCOPED_TRACE("stderr: " + run.err);
        EXPECT_EQ(run.exitCode, c.powerCycle ? 0 : 130);
        const std::vector<ProfileJson> log = JsonLines(Contents(r.log));
        std::vector<std::string> results;
        for (const ProfileJson& line : log) {
            results.push_back(line["result"]);
            EXPECT_EQ(line["reset"], c.reset);
        }
        EXPECT_EQ(results, c.results) << Contents(r.log);
        EXPECT_EQ(Count(*r.hub, FrameKind::kSet), 1u);
        EXPECT_EQ(Count(*r.hub, FrameKind::kReset), c.resets);
        EXPECT_EQ(Occurrences(run.err, r.hub->SlavePath() + ": ready for the next unit\n"), 1u);
        EXPECT_EQ(hubsim::RecordBytes(r.hub->Config()), hubsim::RecordBytes(Provisioned()));
    }
}

// A unit whose record holds values no profile can name is not written over
// unless the station is told to: it is a failed unit, and no SET goes out.
TEST_F(CliProvisionTest, AUnitWithAnUnusualRecordIsWrittenOnlyWithTheOption) {
    HubConfigRecord unusual = hubsim::FactoryRecord();
    unusual.port1.reserved[11] = 0x7F;
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "with the option" : "without the option");
        Behaviour always;
        always.alwaysConfigurable = true;
        auto hub = StartHub(always);
        ASSERT_TRUE(hub);
        hub->SetConfig(unusual);
        std::vector<std::string> args = {MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port",
                                         hub->SlavePath(),    "--count",   "1",       "--json"};
        if (accept) {
            args.push_back("--accept-unusual-record");
        }
        RunningProgram cli(args);
        const ProgramRun run = cli.Finish(kDeadline);
        const std::vector<ProfileJson> units = JsonLines(run.out);
        ASSERT_EQ(units.size(), 1u) << run.out << run.err;
        EXPECT_EQ(units[0]["before"], Hex(unusual));
        if (accept) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(units[0]["result"], "written");
            EXPECT_EQ(Count(*hub, FrameKind::kSet), 1u);
        } else {
            EXPECT_EQ(run.exitCode, 5) << run.err;
            EXPECT_EQ(units[0]["result"], "failed");
            EXPECT_NE(units[0]["error"].get<std::string>().find("unusual at record bytes 47;"),
                      std::string::npos)
                << units[0]["error"];
            EXPECT_EQ(Count(*hub, FrameKind::kSet), 0u);
            EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(unusual));
        }
    }
}

// An adapter pulled out takes its port away; plugged in again (here: the
// by-id style link re-pointed at a new hub's port) it is taken up again.
// Ctrl-C then ends the station with its summary.
TEST_F(CliProvisionTest, ARepluggedAdapterIsTakenUpAgainAndCtrlCEndsWithASummary) {
    Behaviour always;
    always.alwaysConfigurable = true;
    auto first = StartHub(always);
    ASSERT_TRUE(first);
    const std::string link = m_dir + "/usb-hub-port";
    ASSERT_EQ(symlink(first->SlavePath().c_str(), link.c_str()), 0);
    RunningProgram cli(
        {MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", link, "--json", "--reset"});
    ASSERT_EQ(cli.Failure(), "");
    ASSERT_TRUE(first->WaitUntil(Restarted, kDeadline));
    first->Vanish();

    auto second = StartHub(always);
    ASSERT_TRUE(second);
    const std::string replaced = link + ".new";
    ASSERT_EQ(symlink(second->SlavePath().c_str(), replaced.c_str()), 0);
    ASSERT_EQ(rename(replaced.c_str(), link.c_str()), 0);
    ASSERT_TRUE(second->WaitUntil(Restarted, kDeadline));
    ASSERT_TRUE(cli.Signal(SIGINT));

    const ProgramRun run = cli.Finish(kDeadline);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const std::vector<ProfileJson> units = JsonLines(run.out);
    ASSERT_EQ(units.size(), 2u) << run.out;
    for (const ProfileJson& unit : units) {
        EXPECT_EQ(unit["port"], link);
        EXPECT_EQ(unit["result"], "written");
        EXPECT_EQ(unit["reset"], true);
    }
    for (const auto* hub : {first.get(), second.get()}) {
        EXPECT_EQ(Count(*hub, FrameKind::kSet), 1u);
        EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(Provisioned()));
    }
    EXPECT_NE(run.err.find(link + ": the adapter has gone; waiting for it to come back"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("2 written, 0 unchanged, 0 failed (interrupted)\n"), std::string::npos)
        << run.err;
}

// A device that answers GET with something else, twice in a row, is one
// failed unit; the station's exit code is that failure's.
TEST_F(CliProvisionTest, AGarbledHubIsOneFailedUnitAndTheExitCodeSaysWhy) {
    Behaviour garbled;
    garbled.alwaysConfigurable = true;
    garbled.getReply = hubsim::ToBytes("ERR\r\n");
    auto hub = StartHub(garbled);
    ASSERT_TRUE(hub);
    RunningProgram cli({MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hub->SlavePath(),
                        "--count", "1", "--json"});
    const ProgramRun run = cli.Finish(kDeadline);
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const std::vector<ProfileJson> units = JsonLines(run.out);
    ASSERT_EQ(units.size(), 1u) << run.out;
    EXPECT_EQ(units[0]["result"], "failed");
    EXPECT_EQ(units[0]["exit"], 5);
    EXPECT_EQ(units[0]["error"],
              "the answer to GET is not a hub's record: 5 bytes: 45 52 52 0D 0A (\"ERR..\")");
    EXPECT_EQ(units[0]["before"], nullptr);
    EXPECT_EQ(units[0]["after"], nullptr);
    EXPECT_EQ(Count(*hub, FrameKind::kGet), 2u);
    EXPECT_EQ(Count(*hub, FrameKind::kSet), 0u);
    EXPECT_NE(run.err.find("provision: 1 unit in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": 0 written, 0 unchanged, 1 failed\n"), std::string::npos);
}

// A signal that asks the station to end once a unit's SET has gone out
// (Ctrl-C; SIGTERM from a timeout or a service manager; SIGHUP from a
// terminal that closed): the unit is logged and shown, whether it was
// verified or interrupted, the summary is printed, and the exit code is the
// shell's for that signal. The hub powers up only once the program is
// known, and the signal goes the moment the hub has the SET.
TEST_F(CliProvisionTest, ASignalAfterASetWentOutStillLogsTheUnitAndPrintsTheSummary) {
    const struct {
        int signal;
        int exitCode;
    } rows[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& row : rows) {
        SCOPED_TRACE(strsignal(row.signal));
        std::atomic<pid_t> program{0};
        Behaviour later;
        later.alwaysConfigurable = true;
        later.powerUpAfter = std::chrono::hours(1);
        std::string error;
        auto hub = HubSimulator::Start(later, &error, [&](const hubsim::ReceivedFrame& frame) {
            if (frame.kind == FrameKind::kSet && program.load() > 0) {
                kill(program.load(), row.signal);
            }
        });
        ASSERT_TRUE(hub) << error;
        const std::string log = m_dir + "/signal-" + std::to_string(row.signal) + ".log";
        RunningProgram cli({MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hub->SlavePath(),
                            "--log", log});
        ASSERT_EQ(cli.Failure(), "");
        program = cli.Pid();
        hub->PowerCycle();

        const ProgramRun run = cli.Finish(kDeadline);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_EQ(Count(*hub, FrameKind::kSet), 1u);
        EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(Provisioned()));
        const std::vector<ProfileJson> units = JsonLines(Contents(log));
        ASSERT_EQ(units.size(), 1u) << Contents(log);
        const ProfileJson& unit = units[0];
        EXPECT_EQ(unit["unit"], 1);
        EXPECT_EQ(unit["port"], hub->SlavePath());
        EXPECT_EQ(unit["before"], Hex(hubsim::FactoryRecord()));
        if (unit["result"] == "interrupted") {
            EXPECT_EQ(unit["exit"], row.exitCode);
            EXPECT_FALSE(unit["error"].get<std::string>().empty());
        } else {
            EXPECT_EQ(unit["result"], "written") << unit.dump();
            EXPECT_EQ(unit["exit"], 0);
        }
        EXPECT_EQ(run.out.rfind(hub->SlavePath() + ": unit 1: ", 0), 0u) << run.out;
        EXPECT_NE(run.err.find("provision: 1 unit in "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" (interrupted)\n"), std::string::npos) << run.err;
    }
}

// A unit's line that the log cannot take whole (here the file size limit,
// as a full disk would) is cut away again: the log keeps only whole lines,
// the unit is still shown on standard output, the station takes no more
// units, and it exits 2.
TEST_F(CliProvisionTest, ALogLineThatCannotBeWrittenWholeIsCutAwayAndTheUnitStillShown) {
    const std::string earlier =
        R"({"time":"2026-01-01T08:00:00.000Z","unit":1,"port":"/dev/ttyUSB0","result":"written"})"
        "\n";
    const std::string log = m_scratch.File("units.log", earlier + earlier);
    Behaviour later;
    later.alwaysConfigurable = true;
    later.powerUpAfter = std::chrono::hours(1);
    auto hub = StartHub(later);
    ASSERT_TRUE(hub);
    RunningProgram cli(
        {MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hub->SlavePath(), "--log", log});
    ASSERT_EQ(cli.Failure(), "");
    // The limit comes once the station polls, with its unit database open:
    // the database cannot take the unit either, and says so, but the unit
    // still goes on to the log, where the limit cuts it.
    ASSERT_TRUE(
        hub->WaitUntil([](const hubsim::HubState& s) { return !s.frames.empty(); }, kDeadline));
    // Room for 100 bytes of the unit's line, some 800 long.
    const rlim_t size = (earlier + earlier).size() + 100;
    const rlimit limit{size, size};
    ASSERT_EQ(prlimit(cli.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    hub->PowerCycle();

    const ProgramRun run = cli.Finish(kDeadline);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(Contents(log), earlier + earlier);
    EXPECT_NE(run.err.find(log + ": cannot be written: File too large; no more units are taken up"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; the unit is not recorded; it goes on to the log; no more units are "
                           "taken up\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.rfind(hub->SlavePath() + ": unit 1: written and verified in ", 0), 0u)
        << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_NE(run.err.find(": 1 written, 0 unchanged, 0 failed\n"), std::string::npos) << run.err;
    EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(Provisioned()));
}

// A log whose last line has no line end (a station killed or without power
// in the middle of a line) is mended before the next line joins it: a torn
// line is cut away and shown, a whole record only gets its line end.
TEST_F(CliProvisionTest, ALastLineWithoutALineEndIsMendedBeforeTheNextUnit) {
    const std::string whole =
        R"({"time":"2026-01-01T08:00:00.000Z","unit":7,"port":"/dev/ttyUSB0","result":"written"})";
    const std::string torn = R"({"time":"2026-01-01T08:00:01.000Z","unit":8,"port")";
    struct Case {
        const char* what;
        std::string before;
        std::string kept;
        std::string notice;
    } cases[] = {
        {"a torn line after whole ones", whole + "\n" + torn, whole + "\n",
         ": its last line was torn by an earlier run (" + std::to_string(torn.size()) +
             " bytes, \"" + torn + "\"); cut away, the lines before it kept\n"},
        {"a torn line alone", torn, "",
         ": its last line was torn by an earlier run (" + std::to_string(torn.size()) +
             " bytes, \"" + torn + "\"); cut away, the lines before it kept\n"},
        {"a whole record without its line end", whole + "\n" + whole, whole + "\n" + whole + "\n",
         ": its last line had no line end; one added\n"},
    };
    Behaviour always;
    always.alwaysConfigurable = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = m_scratch.File("mended.log", c.before);
        auto hub = StartHub(always);
        ASSERT_TRUE(hub);
        const ProgramRun run =
            RunningProgram({MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hub->SlavePath(),
                            "--count", "1", "--log", log})
                .Finish(kDeadline);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.rfind(log + c.notice, 0), 0u) << run.err;
        const std::string after = Contents(log);
        ASSERT_EQ(after.substr(0, c.kept.size()), c.kept) << after;
        const std::vector<ProfileJson> added = JsonLines(after.substr(c.kept.size()));
        ASSERT_EQ(added.size(), 1u) << after;
        EXPECT_EQ(added[0]["port"], hub->SlavePath());
        EXPECT_EQ(added[0]["result"], "written");
    }
}

// Standard output that cannot be written (its reader gone, as `| head -1`
// leaves it; a full disk) is told once on standard error and ends the
// station with exit code 2 in the end, but stops neither the units nor the
// log, which holds every unit.
TEST_F(CliProvisionTest, StandardOutputThatCannotBeWrittenIsToldOnceAndTheLogKeepsEveryUnit) {
    const struct {
        const char* what;
        std::string out;  // empty: a pipe whose reader has gone
        std::string reason;
    } rows[] = {{"a closed pipe", "", std::strerror(EPIPE)},
                {"a full disk", "/dev/full", std::strerror(ENOSPC)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Behaviour later;
        later.alwaysConfigurable = true;
        later.powerUpAfter = std::chrono::hours(1);
        auto first = StartHub(later);
        auto second = StartHub(later);
        ASSERT_TRUE(first && second);
        const std::string log =
            m_dir + "/" + std::string(row.out.empty() ? "pipe" : "full") + ".log";
        ProgramEnvironment env;
        env.out = row.out;
        RunningProgram cli(
            {MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", first->SlavePath(), "--port",
             second->SlavePath(), "--count", "2", "--json", "--log", log},
            env);
        ASSERT_EQ(cli.Failure(), "");
        cli.CloseOutput();
        first->PowerCycle();
        second->PowerCycle();

        const ProgramRun run = cli.Finish(kDeadline);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        const std::vector<ProfileJson> units = JsonLines(Contents(log));
        ASSERT_EQ(units.size(), 2u) << Contents(log);
        // Both hubs power up at once; either unit may end first.
        std::vector<int> numbers = {units[0]["unit"].get<int>(), units[1]["unit"].get<int>()};
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, (std::vector{1, 2}));
        const std::string told = "standard output: cannot be written: " + row.reason +
                                 "; the units go on to the log only, and the station ends with "
                                 "exit code 2\n";
        const size_t at = run.err.find(told);
        EXPECT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("provision: 2 units in "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(": 2 written, 0 unchanged, 0 failed\n"), std::string::npos);
        for (const auto* hub : {first.get(), second.get()}) {
            EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(Provisioned()));
        }
    }
}

}  // namespace
}  // namespace marovel::test
