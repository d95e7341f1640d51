// marovel-cli's hub commands run as a user runs them, against simulated hubs
// over real pseudo-terminals through the real serial link: a table of
// commands and hub behaviours with the exit code, standard output and the
// frames the hub received; a partial profile; several ports at once; the
// signals that end it; --json results; outputs over inputs; the terminal it
// runs in.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/choice_json.h"
#include "config/hex_text.h"
#include "config/profile_writer.h"
#include "config/record_codec.h"
#include "hubsim/hub_simulator.h"
#include "support/pty_pair.h"
#include "support/run_program.h"
#include "support/running_program.h"
#include "support/scratch_dir.h"
#include "support/simulated_hub.h"

namespace marovel::test {
namespace {

using hubsim::Behaviour;
using hubsim::FrameKind;
using hubsim::HubSimulator;
using std::chrono::milliseconds;
using enum FrameKind;

constexpr milliseconds kDeadline{10000};
// 8 GETs fit: at 0, 400, ... 2800 ms, each with its 200 ms reply wait.
constexpr const char* kWait = "3.1";
constexpr size_t kGetsInWait = 8;

std::vector<FrameKind> Kinds(const std::vector<hubsim::ReceivedFrame>& frames) {
    std::vector<FrameKind> kinds;
    for (const hubsim::ReceivedFrame& frame : frames) {
        kinds.push_back(frame.kind);
    }
    return kinds;
}

class CliHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port3 = File("port3.json",
                       R"({"format": "marovel-profile", "version": 1,
                           "ports": [{}, {}, {"baud": 115200}, {}]})");
    }
    std::string File(const std::string& name, const std::string& text) {
        return m_scratch.File(name, text);
    }

    static std::vector<std::string> Args(std::vector<std::string> args) {
        args.insert(args.begin(), MAROVEL_CLI_PROGRAM);
        return args;
    }
    static ProgramRun Cli(const std::vector<std::string>& args) {
        ProgramRun run = RunProgram(Args(args), {}, kDeadline);
        EXPECT_EQ(run.failure, "");
        return run;
    }

    const ScratchDir m_scratch{"cli-hub"};
    const std::string m_dir = m_scratch.Path();
    std::string m_port3;
};

// The record as the JSON output spells it: its bytes in hex, unseparated.
std::string RecordHexOf(const HubConfigRecord& record) {
    return HexBytes(hubsim::RecordBytes(record), "");
}

HubConfigRecord Port3At115200() {
    HubConfigRecord record = hubsim::FactoryRecord();
    record.port3.baudIndex = 9;
    return record;
}

TEST_F(CliHubTest, EachCommandMeetsEachHubBehaviourWithItsExitCodeOutputAndFrames) {
    struct Command {
        const char* name;
        std::vector<std::string> args;
        std::vector<FrameKind> acting;  // what follows the hub's first answer
        int exitCode;                   // with a hub that answers
        std::string out;                // the same
        bool vanishesAtSet;             // a vanishing hub goes at SET, after GET
    };
    const std::string factoryProfile = WriteProfile(hubsim::FactoryRecord()).text;
    const std::string change = "ports[2].baud: 9600 -> 115200\n";
    const Command commands[] = {
        {"read", {"read"}, {}, 0, factoryProfile, false},
        {"write", {"write", m_port3}, {kSet, kGet}, 0, change, true},
        {"diff", {"diff", m_port3}, {}, 1, change, false},
        {"reset", {"reset"}, {kReset}, 0, "", false},
    };
    enum class Hub { kAlways, kClosed, kLater, kSilent, kGarbled, kVanishes };
    struct Row {
        const Command* command;
        Hub hub;
        std::unique_ptr<HubSimulator> sim;
        std::future<ProgramRun> run;
    };
    std::vector<Row> rows;
    for (const Command& command : commands) {
        for (Hub hub : {Hub::kAlways, Hub::kClosed, Hub::kLater, Hub::kSilent, Hub::kGarbled,
                        Hub::kVanishes}) {
            Behaviour behaviour;
            behaviour.alwaysConfigurable = hub != Hub::kClosed && hub != Hub::kLater;
            switch (hub) {
                case Hub::kClosed:
                    behaviour.configWindow = milliseconds(1);
                    break;
                case Hub::kLater:  // switched on once two GETs have found it off
                    behaviour.powerUpAfter = std::chrono::hours(1);
                    behaviour.powerUpAtFrame = 2;
                    break;
                case Hub::kSilent:
                    behaviour.answerGet = false;
                    break;
                case Hub::kGarbled:
                    behaviour.getReply = hubsim::ToBytes("ERR\r\n");
                    break;
                case Hub::kVanishes:
                    behaviour.vanishOn = command.vanishesAtSet ? kSet : kGet;
                    break;
                case Hub::kAlways:
                    break;
            }
            Row row{&command, hub, StartHub(behaviour), {}};
            ASSERT_TRUE(row.sim);
            std::vector<std::string> args = command.args;
            args.insert(args.end(), {"--port", row.sim->SlavePath(), "--wait", kWait});
            row.run = std::async(std::launch::async, [args] { return Cli(args); });
            rows.push_back(std::move(row));
        }
    }

    for (Row& row : rows) {
        const Command& command = *row.command;
        const ProgramRun run = row.run.get();
        const std::vector<hubsim::ReceivedFrame> frames = row.sim->Frames();
        const std::vector<FrameKind> kinds = Kinds(frames);
        SCOPED_TRACE(std::string(command.name) + " with hub " + std::to_string(int(row.hub)) +
                     "\nstderr: " + run.err);
        std::vector<FrameKind> answered = {kGet};
        answered.insert(answered.end(), command.acting.begin(), command.acting.end());
        switch (row.hub) {
            case Hub::kAlways:
                EXPECT_EQ(run.exitCode, command.exitCode);
                EXPECT_EQ(run.out, command.out);
                EXPECT_EQ(kinds, answered);
                break;
            case Hub::kLater:
                EXPECT_EQ(run.exitCode, command.exitCode);
                EXPECT_EQ(run.out, command.out);
                answered.insert(answered.begin(), 2, kGet);
                EXPECT_EQ(kinds, answered);
                ASSERT_GE(frames.size(), 3u);
                EXPECT_FALSE(frames[1].accepted);
                EXPECT_TRUE(frames[2].accepted);
                break;
            case Hub::kClosed:
            case Hub::kSilent:
                EXPECT_EQ(run.exitCode, 4);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(kinds, std::vector<FrameKind>(kGetsInWait, kGet));
                EXPECT_NE(run.err.find(std::string("no answer within ") + kWait + " s"),
                          std::string::npos);
                break;
            case Hub::kGarbled:
                EXPECT_EQ(run.exitCode, 5);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(kinds, (std::vector{kGet, kGet}));
                EXPECT_NE(run.err.find("45 52 52 0D 0A (\"ERR..\")"), std::string::npos);
                break;
            case Hub::kVanishes:
                EXPECT_EQ(run.exitCode, 3);
                EXPECT_EQ(kinds,
                          (command.vanishesAtSet ? std::vector{kGet, kSet} : std::vector{kGet}));
                EXPECT_EQ(run.out, command.vanishesAtSet ? change : "");
                EXPECT_NE(run.err.find("the port has gone"), std::string::npos);
                break;
        }
        const bool written =
            command.vanishesAtSet && (row.hub == Hub::kAlways || row.hub == Hub::kLater);
        if (written) {
            EXPECT_EQ(frames[frames.size() - 2].bytes, hubsim::SetFrameBytes(Port3At115200()));
        }
        EXPECT_EQ(hubsim::RecordBytes(row.sim->Config()),
                  hubsim::RecordBytes(written ? Port3At115200() : hubsim::FactoryRecord()));
    }
}

// The hub's own values stay wherever the file names nothing, even values a
// profile cannot show (a position outside its list, written over only when
// the user accepts such a record); only the named fields' bytes change, and
// the write is read back.
TEST_F(CliHubTest, APartialProfileChangesOnlyTheFieldsItNames) {
    HubConfigRecord held = hubsim::FactoryRecord();
    held.hub.baudIndex = 9;
    held.port1.parityIndex = 2;
    held.port2.baudIndex = 10;  // outside the baud list: shown as null
    held.port4.stopBitsIndex = 3;
    Put16(held.forwardInterval, 65535);
    Put16(held.slaveTimeout, 350);
    Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    auto hub = StartHub(behaviour);
    ASSERT_TRUE(hub);
    hub->SetConfig(held);
    const std::string file = File("partial.json", R"({"format": "marovel-profile", "version": 1,
        "ports": [{}, {}, {"baud": 57600, "parity": "EVEN"}, {}], "multi_master": true})");

    const ProgramRun run =
        Cli({"write", file, "--port", hub->SlavePath(), "--accept-unusual-record"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "ports[2].baud: 9600 -> 57600\nports[2].parity: \"none\" -> \"even\"\n"
              "multi_master: false -> true\n");
    EXPECT_EQ(run.err, hub->SlavePath() + ": written, read back and verified\n");
    HubConfigRecord expected = held;
    expected.port3.baudIndex = 7;
    expected.port3.parityIndex = 1;
    Put16(expected.multiMaster, 1);
    EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(expected));
    EXPECT_EQ(Kinds(hub->Frames()), (std::vector{kGet, kSet, kGet}));

    // Bytes no field names are set as the window sets them, and said so.
    HubConfigRecord odd = expected;
    odd.reserved[3] = 0x55;
    hub->SetConfig(odd);
    const ProgramRun again =
        Cli({"write", file, "--port", hub->SlavePath(), "--dry-run", "--accept-unusual-record"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("writing also changes record bytes 3, which no field"),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("dry run: nothing written"), std::string::npos);
    EXPECT_EQ(Kinds(hub->Frames()), (std::vector{kGet, kSet, kGet, kGet}));
}

// A hub that answers OK but keeps its old record is caught by the read-back.
TEST_F(CliHubTest, AReadBackThatDiffersFromTheWriteExitsSix) {
    Behaviour stubborn;
    stubborn.alwaysConfigurable = true;
    stubborn.getReply = hubsim::RecordBytes(hubsim::FactoryRecord());
    auto hub = StartHub(stubborn);
    ASSERT_TRUE(hub);
    const ProgramRun run = Cli({"write", m_port3, "--port", hub->SlavePath(), "--json"});
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_NE(run.err.find(hub->SlavePath() +
                           ": the record read back differs from the one written (read back -> "
                           "written):\n  ports[2].baud: 9600 -> 115200\n"),
              std::string::npos)
        << run.err;
    const ProfileJson line = ProfileJson::parse(run.out);
    EXPECT_EQ(line["exit"], 6);
    EXPECT_EQ(line["result"], "written");
    EXPECT_EQ(line["verified"], false);
    EXPECT_EQ(line["before"], RecordHexOf(hubsim::FactoryRecord()));
    EXPECT_EQ(line["after"], RecordHexOf(hubsim::FactoryRecord()));
    EXPECT_EQ(line["changes"], ProfileJson::array({"ports[2].baud: 9600 -> 115200"}));
    EXPECT_EQ(Kinds(hub->Frames()), (std::vector{kGet, kSet, kGet}));
}

// Several ports at once: each on its own, results in the order of the
// --port options whatever order they end in.
TEST_F(CliHubTest, SeveralPortsRunAtOnceAndReportInTheirOrder) {
    Behaviour later;  // switched on once two GETs have found it off
    later.powerUpAfter = std::chrono::hours(1);
    later.powerUpAtFrame = 2;
    Behaviour always;
    always.alwaysConfigurable = true;
    auto slow = StartHub(later);
    auto quick = StartHub(always);
    ASSERT_TRUE(slow && quick);
    quick->SetConfig(Port3At115200());

    const ProgramRun diff = Cli({"diff", m_port3, "--port", slow->SlavePath(), "--port",
                                 quick->SlavePath(), "--port", m_dir + "/missing", "--wait", "2"});
    EXPECT_EQ(diff.exitCode, 3) << diff.err;
    EXPECT_EQ(diff.out, "==> " + slow->SlavePath() + " <==\nports[2].baud: 9600 -> 115200\n");
    EXPECT_NE(diff.err.find(m_dir + "/missing: cannot open the port: not found"),
              std::string::npos);

    const ProgramRun read = Cli({"read", "--json", "--port", slow->SlavePath(), "--port",
                                 quick->SlavePath(), "--port", m_dir + "/missing", "--wait", "2"});
    EXPECT_EQ(read.exitCode, 3);
    std::vector<ProfileJson> lines;
    std::istringstream out(read.out);
    for (std::string line; std::getline(out, line);) {
        lines.push_back(ProfileJson::parse(line));
    }
    ASSERT_EQ(lines.size(), 3u) << read.out;
    EXPECT_EQ(lines[0]["port"], slow->SlavePath());
    EXPECT_EQ(lines[0]["exit"], 0);
    EXPECT_EQ(lines[0]["profile"]["ports"][2]["baud"], 9600);
    EXPECT_EQ(lines[1]["port"], quick->SlavePath());
    EXPECT_EQ(lines[1]["profile"]["ports"][2]["baud"], 115200);
    EXPECT_EQ(lines[1]["record"], RecordHexOf(Port3At115200()));
    EXPECT_EQ(lines[2]["exit"], 3);
    EXPECT_EQ(lines[2]["error"], "cannot open the port: not found (unplugged?)");
}

// Ctrl-C while a hub is awaited ends the program through its own path, the
// link closed, with 130; no GET follows.
TEST_F(CliHubTest, CtrlCEndsTheWaitWith130) {
    Behaviour silent;
    silent.answerGet = false;
    auto hub = StartHub(silent);
    ASSERT_TRUE(hub);
    RunningProgram cli(Args({"read", "--port", hub->SlavePath(), "--wait", "30"}));
    ASSERT_EQ(cli.Failure(), "");
    ASSERT_TRUE(hub->WaitForFrames(2, kDeadline));
    ASSERT_TRUE(cli.Signal(SIGINT));
    const ProgramRun run = cli.Finish(kDeadline);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(hub->SlavePath() + ": interrupted"), std::string::npos) << run.err;
    const size_t gets = hub->Frames().size();
    EXPECT_LE(gets, 3u);
    // Whatever was under way when the signal came has ended with the program.
    EXPECT_TRUE(
        hub->WaitUntil([](const hubsim::HubState& s) { return s.portCloses > 0; }, kDeadline));
}

// Any signal that asks the program to end, while a hub is awaited: Ctrl-C,
// SIGTERM from a timeout or a service manager, SIGHUP from a terminal that
// closed. Each ends the program through its own path, with the link closed
// and the port's exclusive flag cleared by the program itself (the simulated
// hub counts the flags it had to clear after a program that did not), no
// GET after it, the exit code a shell gives for that signal, and a --json
// result that says why.
TEST_F(CliHubTest, EachSignalThatAsksToEndStopsTheWaitCleanlyWithItsOwnExitCode) {
    const struct {
        int signal;
        int exitCode;
    } rows[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& row : rows) {
        SCOPED_TRACE(strsignal(row.signal));
        Behaviour silent;
        silent.answerGet = false;
        auto hub = StartHub(silent);
        ASSERT_TRUE(hub);
        RunningProgram cli(Args({"read", "--port", hub->SlavePath(), "--wait", "30", "--json"}));
        ASSERT_EQ(cli.Failure(), "");
        ASSERT_TRUE(hub->WaitForFrames(2, kDeadline));
        ASSERT_TRUE(cli.Signal(row.signal));
        const ProgramRun run = cli.Finish(kDeadline);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_EQ(run.out, "{\"format\":\"marovel-result\",\"version\":1,\"port\":\"" +
                               hub->SlavePath() + "\",\"exit\":" + std::to_string(row.exitCode) +
                               ",\"error\":\"interrupted\"}\n");
        EXPECT_NE(run.err.find(hub->SlavePath() + ": interrupted"), std::string::npos) << run.err;
        EXPECT_LE(hub->Frames().size(), 3u);
        ASSERT_TRUE(
            hub->WaitUntil([](const hubsim::HubState& s) { return s.portCloses > 0; }, kDeadline));
        EXPECT_EQ(hub->State().exclusiveReleases, 0u);
    }
}

// With --json every port's result is one JSON object, and whenever its exit
// code is not 0 it says why, in the words of the message on standard error,
// also when the wait or what follows it failed.
TEST_F(CliHubTest, EveryJsonResultWhoseExitIsNotZeroSaysWhy) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        Behaviour hub;
        int exitCode;
        std::string error;
    };
    Behaviour closed;
    closed.configWindow = milliseconds(1);
    Behaviour garbled;
    garbled.alwaysConfigurable = true;
    garbled.getReply = hubsim::ToBytes("ERR\r\n");
    Behaviour vanishesAtGet;
    vanishesAtGet.alwaysConfigurable = true;
    vanishesAtGet.vanishOn = kGet;
    Behaviour vanishesAtSet = vanishesAtGet;
    vanishesAtSet.vanishOn = kSet;
    Behaviour always;
    always.alwaysConfigurable = true;
    const Row rows[] = {
        {"silence",
         {"read"},
         closed,
         4,
         std::string("no answer within ") + kWait +
             " s; the hub answers only in the first 3 s after power-up, so power it up while "
             "marovel-cli waits"},
        {"garbled",
         {"reset"},
         garbled,
         5,
         "the answer to GET is not a hub's record: 5 bytes: 45 52 52 0D 0A (\"ERR..\")"},
        {"gone while awaited",
         {"diff", m_port3},
         vanishesAtGet,
         3,
         "the port has gone (adapter unplugged?)"},
        {"gone at SET",
         {"write", m_port3},
         vanishesAtSet,
         3,
         "the port has gone (adapter unplugged?) during SET"},
        {"differences", {"diff", m_port3}, always, 1, "1 field differs"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto hub = StartHub(row.hub);
        ASSERT_TRUE(hub);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--port", hub->SlavePath(), "--wait", kWait, "--json"});
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        const ProfileJson line = ProfileJson::parse(run.out);
        EXPECT_EQ(line["port"], hub->SlavePath());
        EXPECT_EQ(line["exit"], row.exitCode);
        EXPECT_EQ(line["error"], row.error) << run.out;
        if (row.exitCode != 1) {
            EXPECT_NE(run.err.find(hub->SlavePath() + ": " + row.error), std::string::npos)
                << run.err;
        }
    }
}

// An output (--trace, --log) that names the same file as the profile, or as
// the other output, by any name, is refused before any file is opened or
// anything is sent: the profile is left as it was and the hub hears nothing.
TEST_F(CliHubTest, AnOutputThatIsTheSameFileAsAnInputOrAnotherOutputIsRefused) {
    Behaviour always;
    always.alwaysConfigurable = true;
    auto hub = StartHub(always);
    ASSERT_TRUE(hub);
    const std::string profile = m_port3;
    const auto contents = [&profile] {
        std::ostringstream text;
        text << std::ifstream(profile).rdbuf();
        return text.str();
    };
    const std::string text = contents();
    ASSERT_NE(text, "");
    const std::string linked = m_dir + "/linked.json";
    ASSERT_EQ(link(profile.c_str(), linked.c_str()), 0);
    const std::string symbolic = m_dir + "/symbolic.json";
    ASSERT_EQ(symlink(profile.c_str(), symbolic.c_str()), 0);
    ASSERT_EQ(mkdir((m_dir + "/sub").c_str(), 0755), 0);
    const std::string log = m_dir + "/units.log";  // does not exist yet
    const std::string port = hub->SlavePath();
    struct Row {
        std::vector<std::string> args;
        std::string error;
    };
    const Row rows[] = {
        {{"write", profile, "--port", port, "--trace", profile},
         "--trace " + profile + " would overwrite the profile " + profile},
        {{"write", profile, "--port", port, "--trace", m_dir + "/sub/../port3.json"},
         "--trace " + m_dir + "/sub/../port3.json would overwrite the profile " + profile},
        {{"diff", profile, "--port", port, "--trace", linked},
         "--trace " + linked + " would overwrite the profile " + profile},
        {{"write", symbolic, "--port", port, "--trace", profile},
         "--trace " + profile + " would overwrite the profile " + symbolic},
        {{"provision", profile, "--port", port, "--log", profile},
         "--log " + profile + " would overwrite the profile " + profile},
        {{"provision", profile, "--port", port, "--log", log, "--trace",
          m_dir + "/sub/../units.log"},
         "--trace " + m_dir + "/sub/../units.log is the same file as --log " + log},
    };
    for (const Row& row : rows) {
        const std::string name = ::testing::PrintToString(row.args);
        SCOPED_TRACE(name);
        const ProgramRun run = Cli(row.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, row.error + "; name another file\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(contents(), text);
        EXPECT_FALSE(std::filesystem::exists(log));
    }
    EXPECT_TRUE(hub->Frames().empty());
    EXPECT_EQ(hub->State().portCloses, 0u);

    // With --json the refusal is a result too.
    const ProgramRun json = Cli({"write", profile, "--port", port, "--trace", profile, "--json"});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_EQ(ProfileJson::parse(json.out),
              (ProfileJson{{"format", "marovel-result"},
                           {"version", 1},
                           {"exit", 2},
                           {"error", "--trace " + profile + " would overwrite the profile " +
                                         profile + "; name another file"}}));
}

// Run in a terminal window, the program refuses that terminal as a port, by
// its own name or as /dev/tty: no GET is typed into it, and its settings
// stay those of a terminal.
TEST_F(CliHubTest, TheTerminalTheProgramRunsInIsNoPort) {
    PtyPair terminal;
    termios cooked{};
    ASSERT_EQ(tcgetattr(terminal.Slave(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(cfsetospeed(&cooked, B38400), 0);
    ASSERT_EQ(tcsetattr(terminal.Slave(), TCSANOW, &cooked), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(terminal.Slave(), &before), 0);
    ProgramEnvironment inTerminal;
    inTerminal.terminal = terminal.SlavePath();
    for (const std::string& port : {std::string(terminal.SlavePath()), std::string("/dev/tty")}) {
        SCOPED_TRACE(port);
        RunningProgram cli(Args({"read", "--port", port, "--wait", "1", "--json"}), inTerminal);
        ASSERT_EQ(cli.Failure(), "");
        const ProgramRun run = cli.Finish(kDeadline);
        const std::string error =
            "cannot open the port: the terminal this program runs in, not a serial port";
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err, port + ": " + error + "\n");
        EXPECT_EQ(run.out, "{\"format\":\"marovel-result\",\"version\":1,\"port\":\"" + port +
                               "\",\"exit\":3,\"error\":\"" + error + "\"}\n");
        EXPECT_EQ(terminal.Receive(1, milliseconds(0)), "");
        termios after{};
        ASSERT_EQ(tcgetattr(terminal.Slave(), &after), 0);
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    }
}

// The wait for a hub is counted down in place, with cursor control, only on
// a terminal that takes it; on a "dumb" terminal or one of unknown type it
// is said once, in a line of its own, and no escape sequence is written.
TEST_F(CliHubTest, TheWaitIsCountedDownInPlaceOnlyOnATerminalThatTakesCursorControl) {
    struct Case {
        const char* what;
        ProgramEnvironment env;
        bool inPlace;
    };
    const Case cases[] = {
        {"TERM=xterm-256color", {{"TERM=xterm-256color"}, {}}, true},
        {"TERM=dumb", {{"TERM=dumb"}, {}}, false},
        {"TERM unset", {{}, {"TERM"}}, false},
    };
    Behaviour silent;
    silent.answerGet = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto hub = StartHub(silent);
        ASSERT_TRUE(hub);
        PtyPair terminal;
        ProgramEnvironment env = c.env;
        env.terminal = terminal.SlavePath();
        env.errorInTerminal = true;
        RunningProgram cli(Args({"read", "--port", hub->SlavePath(), "--wait", "1.5"}), env);
        ASSERT_EQ(cli.Failure(), "");
        const ProgramRun run = cli.Finish(kDeadline);
        EXPECT_EQ(run.exitCode, 4);
        const std::string shown = terminal.Receive(65536, milliseconds(500));
        const std::string waiting = "waiting for the hub on " + hub->SlavePath() + " to power up";
        ASSERT_NE(shown.find(waiting), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\033[K") != std::string::npos, c.inPlace) << shown;
        if (!c.inPlace) {
            EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
            EXPECT_EQ(shown.find(waiting), shown.rfind(waiting)) << shown;
        }
    }
}

// "-" is standard input wherever a profile is taken, and standard output for
// -o: the same results as with the file named.
TEST_F(CliHubTest, ADashIsStandardInputForAProfileAndStandardOutputForO) {
    Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    auto hub = StartHub(behaviour);
    ASSERT_TRUE(hub);
    const std::string port = hub->SlavePath();
    const auto fromStdin = [&](const std::vector<std::string>& args) {
        ProgramEnvironment env;
        env.in = m_port3;
        ProgramRun run = RunProgram(Args(args), env, kDeadline);
        EXPECT_EQ(run.failure, "");
        return run;
    };

    const ProgramRun write = fromStdin({"write", "-", "--port", port});
    EXPECT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(write.out, "ports[2].baud: 9600 -> 115200\n");
    EXPECT_EQ(hubsim::RecordBytes(hub->Config()), hubsim::RecordBytes(Port3At115200()));

    const ProgramRun diff = fromStdin({"diff", "-", "--port", port});
    EXPECT_EQ(diff.exitCode, 0) << diff.err;
    const std::string factory = File("factory.json", Cli({"factory"}).out);
    const ProgramRun twoFiles = fromStdin({"diff", factory, "-"});
    EXPECT_EQ(twoFiles.exitCode, 1) << twoFiles.err;
    EXPECT_EQ(twoFiles.out, "ports[2].baud: 9600 -> 115200\n");

    const ProgramRun read = Cli({"read", "--port", port});
    const ProgramRun readDash = Cli({"read", "--port", port, "-o", "-"});
    EXPECT_EQ(readDash.exitCode, 0) << readDash.err;
    EXPECT_EQ(readDash.out, read.out);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/-"));

    // Standard input is read once; what it holds is checked as a file is.
    const ProgramRun twice = fromStdin({"diff", "-", "-"});
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_EQ(twice.err,
              "diff: standard input (-) can be read only once; name a file for the other "
              "profile\n");
    ProgramEnvironment notAProfile;
    notAProfile.in = File("notes.txt", "hub 3: 115200 baud\n");
    const ProgramRun bad = RunProgram(Args({"write", "-", "--port", port}), notAProfile, kDeadline);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err.rfind("standard input: line 1, column 1: ", 0), 0u) << bad.err;
    EXPECT_EQ(Kinds(hub->Frames()), (std::vector{kGet, kSet, kGet, kGet, kGet, kGet}));
}

// A port that is not there yet (an adapter still to be plugged in) is
// waited for within --wait and used once it appears; one that never does
// fails with its reason after the wait; one that is there but is no serial
// port fails at once, as waiting would not change it.
TEST_F(CliHubTest, AnAdapterPluggedInWhileTheCommandWaitsIsUsed) {
    Behaviour always;
    always.alwaysConfigurable = true;
    auto hub = StartHub(always);
    ASSERT_TRUE(hub);
    const std::string adapter = m_dir + "/adapter";
    const std::string notThere = "not there yet; waiting for the adapter to be plugged in";
    {
        PtyPair terminal;  // the program's standard error, read as it is written
        ProgramEnvironment env;
        env.terminal = terminal.SlavePath();
        env.errorInTerminal = true;
        RunningProgram cli(Args({"read", "--port", adapter, "--wait", "20", "--json"}), env);
        ASSERT_EQ(cli.Failure(), "");
        std::string shown;
        while (shown.find(notThere) == std::string::npos) {
            const std::string more = terminal.Receive(1, kDeadline);
            ASSERT_FALSE(more.empty()) << shown;
            shown += more;
        }
        std::filesystem::create_symlink(hub->SlavePath(), adapter);  // plugged in
        const ProgramRun run = cli.Finish(kDeadline);
        EXPECT_EQ(run.exitCode, 0) << shown << terminal.Receive(65536, milliseconds(100));
        const ProfileJson line = ProfileJson::parse(run.out);
        EXPECT_EQ(line["record"], RecordHexOf(hubsim::FactoryRecord()));
        EXPECT_EQ(Kinds(hub->Frames()), (std::vector{kGet}));
    }

    const ProgramRun never = Cli({"reset", "--port", m_dir + "/never", "--wait", "1"});
    EXPECT_EQ(never.exitCode, 3);
    EXPECT_EQ(never.err, m_dir + "/never: " + notThere + "\n" + m_dir +
                             "/never: cannot open the port: not found (unplugged?)\n");

    const ProgramRun notATerminal = Cli({"reset", "--port", m_port3, "--wait", "20"});
    EXPECT_EQ(notATerminal.exitCode, 3);
    EXPECT_EQ(notATerminal.err.find(notThere), std::string::npos) << notATerminal.err;
    EXPECT_NE(notATerminal.err.find("cannot open the port"), std::string::npos) << notATerminal.err;
}

// --quiet leaves only errors on standard error; --verbose adds each step,
// the frames by name and the replies by size, without their bytes.
TEST_F(CliHubTest, QuietSaysOnlyErrorsAndVerboseEachStep) {
    Behaviour always;
    always.alwaysConfigurable = true;
    auto hub = StartHub(always);
    ASSERT_TRUE(hub);
    const std::string port = hub->SlavePath();
    const std::string done = port + ": written, read back and verified\n";

    const ProgramRun quiet = Cli({"write", m_port3, "--port", port, "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "ports[2].baud: 9600 -> 115200\n");
    EXPECT_EQ(quiet.err, "");

    hub->SetConfig(hubsim::FactoryRecord());
    const ProgramRun verbose = Cli({"write", m_port3, "--port", port, "--verbose"});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_EQ(verbose.out, "ports[2].baud: 9600 -> 115200\n");
    // "    0.412034  /dev/pts/3  sent GET": the step after the time and port.
    // A reply may come in pieces: what is received is counted as a whole.
    std::vector<std::string> steps;
    size_t received = 0;
    std::istringstream lines(verbose.err);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(port + "  ");
        const std::string step = at == std::string::npos ? line : line.substr(at + port.size() + 2);
        if (step.starts_with("received ")) {
            received += std::stoul(step.substr(9));
        } else {
            steps.push_back(step);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"opened at 115200 8N1, DTR and RTS raised",
                                               "sent GET", "sent SET and its record", "sent GET",
                                               done.substr(0, done.size() - 1), "closed"}))
        << verbose.err;
    EXPECT_EQ(received, 104u + 2u + 104u) << verbose.err;
    EXPECT_EQ(verbose.err.find(" 0000 "), std::string::npos) << verbose.err;

    // An error is said also with --quiet; the wait before it is not.
    Behaviour silent;
    silent.answerGet = false;
    auto off = StartHub(silent);
    ASSERT_TRUE(off);
    const ProgramRun failed = Cli({"read", "--port", off->SlavePath(), "--wait", "1", "-q"});
    EXPECT_EQ(failed.exitCode, 4);
    EXPECT_EQ(failed.err.rfind(off->SlavePath() + ": no answer within 1 s", 0), 0u) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;

    EXPECT_EQ(Cli({"read", "--port", port, "--quiet", "--verbose"}).exitCode, 2);
}

// Every --json output names its shape, as profiles do, so that a script can
// tell what it reads: one format per kind of line, each at version 1.
TEST_F(CliHubTest, EveryJsonOutputNamesItsFormatAndVersion) {
    Behaviour always;
    always.alwaysConfigurable = true;
    auto hub = StartHub(always);
    ASSERT_TRUE(hub);
    const std::string port = hub->SlavePath();
    const std::string bad = File("bad.json", R"({"format": "marovel-profile", "version": 7})");
    const struct {
        std::vector<std::string> args;
        const char* format;
    } rows[] = {
        {{"ports", "--json"}, "marovel-ports"},
        {{"read", "--port", port, "--json"}, "marovel-result"},
        {{"write", m_port3, "--port", port, "--json"}, "marovel-result"},
        {{"diff", m_port3, "--port", port, "--json"}, "marovel-result"},
        {{"diff", m_port3, m_port3, "--json"}, "marovel-result"},
        {{"reset", "--port", port, "--json"}, "marovel-result"},
        {{"write", bad, "--port", port, "--json"}, "marovel-result"},
        {{"provision", m_port3, "--port", port, "--count", "1", "--json", "--db",
          m_dir + "/units.sqlite"},
         "marovel-unit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const ProgramRun run = Cli(row.args);
        ASSERT_FALSE(run.out.empty()) << run.err;
        std::istringstream lines(run.out);
        for (std::string text; std::getline(lines, text);) {
            const ProfileJson line = ProfileJson::parse(text);
            ASSERT_TRUE(line.is_object()) << text;
            EXPECT_EQ(line.begin().key(), "format") << text;
            EXPECT_EQ(line["format"], row.format) << text;
            EXPECT_EQ(line["version"], 1) << text;
        }
    }
}

}  // namespace
}  // namespace marovel::test
