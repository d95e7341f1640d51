// marovel-cli's hub commands run as a user runs them, against simulated hubs
// over real pseudo-terminals through the real serial link: a table of
// commands and hub behaviours with the exit code, standard output and the
// frames the hub received; a partial profile; several ports at once; Ctrl-C.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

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
#include "support/run_program.h"
#include "support/running_program.h"
#include "support/scratch_dir.h"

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

std::unique_ptr<HubSimulator> StartHub(const Behaviour& behaviour) {
    std::string error;
    auto hub = HubSimulator::Start(behaviour, &error);
    EXPECT_NE(hub, nullptr) << error;
    return hub;
}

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
                                 quick->SlavePath(), "--port", m_dir + "/missing"});
    EXPECT_EQ(diff.exitCode, 3) << diff.err;
    EXPECT_EQ(diff.out, "==> " + slow->SlavePath() + " <==\nports[2].baud: 9600 -> 115200\n");
    EXPECT_NE(diff.err.find(m_dir + "/missing: cannot open the port: not found"),
              std::string::npos);

    const ProgramRun read = Cli({"read", "--json", "--port", slow->SlavePath(), "--port",
                                 quick->SlavePath(), "--port", m_dir + "/missing"});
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

}  // namespace
}  // namespace marovel::test
