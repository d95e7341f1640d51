// What marovel-cli takes as the hub's answer, run as a user runs it against
// simulated hubs over real pseudo-terminals: replies cut in two whose pieces
// straddle the next request, replies that come late, records with values no
// hub should hold, and how long --wait waits. Each case asserts the exit
// code, what was printed, and the frames the hub received, so that a record
// taken from the wrong bytes shows as a SET the hub should never have got.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/choice_json.h"
#include "config/hex_text.h"
#include "config/profile_reader.h"
#include "config/record_codec.h"
#include "config/record_text.h"
#include "hubsim/hub_simulator.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/simulated_hub.h"

namespace marovel::test {
namespace {

using hubsim::Behaviour;
using hubsim::FrameKind;
using hubsim::HubSimulator;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using enum FrameKind;

constexpr milliseconds kDeadline{20000};
const std::string kEarlierReply = "bytes of an earlier reply were still arriving";

std::vector<FrameKind> Kinds(const HubSimulator& hub) {
    std::vector<FrameKind> kinds;
    for (const hubsim::ReceivedFrame& frame : hub.Frames()) {
        kinds.push_back(frame.kind);
    }
    return kinds;
}

std::string Hex(const HubConfigRecord& record) {
    return HexBytes(hubsim::RecordBytes(record), "");
}

ProgramRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), MAROVEL_CLI_PROGRAM);
    ProgramRun run = RunProgram(args, {}, kDeadline);
    EXPECT_EQ(run.failure, "");
    return run;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliReplyTest : public ::testing::Test {
protected:
    const ScratchDir m_scratch{"cli-reply"};
    const std::string m_port3 = m_scratch.File(
        "port3.json",
        R"({"format": "marovel-profile", "version": 1, "ports": [{}, {}, {"baud": 115200}, {}]})");

    // The SET that writing port3.json over held must send.
    std::vector<uint8_t> Port3SetOver(const HubConfigRecord& held) const {
        const ProfileReading file = ReadProfile(
            R"({"format": "marovel-profile", "version": 1, "ports": [{}, {}, {"baud": 115200}, {}]})",
            "port3.json");
        EXPECT_EQ(file.error, "");
        return hubsim::SetFrameBytes(ApplyProfile(held, file.profile));
    }
};

// A hub that sends its record as 60 and then 44 bytes. When the 44 come
// before the next request is due, they finish the reply; when they come
// after it, no record may be made of them and what follows, and nothing may
// be written on such a record. The hub's record is the factory one, so any
// other record read, and any SET other than the one built on it, is a fault.
TEST_F(CliReplyTest, ARecordIsNeverStitchedFromTwoReplies) {
    struct Split {
        const char* what;
        milliseconds delay;  // from GET to the first 60 bytes
        milliseconds gap;    // from the 60 to the 44
        bool mayBeWhole;     // the 44 are due before the next GET: a late, whole reply
    };
    const Split splits[] = {
        {"60 + 44, 386 ms apart", milliseconds(0), milliseconds(386), true},
        {"the 44 just after the next GET is due", milliseconds(30), milliseconds(386), false},
        {"the 44 long after the next GET is due", milliseconds(0), milliseconds(550), false},
    };
    struct Run {
        const Split* split;
        bool write;
        std::unique_ptr<HubSimulator> hub;
        std::future<ProgramRun> run;
    };
    std::vector<Run> runs;
    for (const Split& split : splits) {
        for (bool write : {false, true}) {
            Behaviour behaviour;
            behaviour.alwaysConfigurable = true;
            behaviour.getShape = {split.delay, {60}, split.gap};
            Run r{&split, write, StartHub(behaviour), {}};
            ASSERT_TRUE(r.hub);
            std::vector<std::string> args = {"read", "--json"};
            if (write) {
                args = {"write", m_port3, "--json"};
            }
            args.insert(args.end(), {"--port", r.hub->SlavePath(), "--wait", "3"});
            r.run = std::async(std::launch::async, [args] { return Cli(args); });
            runs.push_back(std::move(r));
        }
    }
    const HubConfigRecord factory = hubsim::FactoryRecord();
    for (Run& r : runs) {
        const ProgramRun run = r.run.get();
        SCOPED_TRACE(std::string(r.split->what) + (r.write ? ", write" : ", read") +
                     "\nstdout: " + run.out + "\nstderr: " + run.err);
        const ProfileJson line = ProfileJson::parse(run.out);
        const std::vector<FrameKind> kinds = Kinds(*r.hub);
        if (run.exitCode == 0) {
            // Whole after all: only when the pieces came within one request.
            EXPECT_TRUE(r.split->mayBeWhole);
            if (r.write) {
                EXPECT_EQ(line["before"], Hex(factory));
            } else {
                EXPECT_EQ(line["record"], Hex(factory));
            }
        } else {
            EXPECT_EQ(run.exitCode, 5);
            EXPECT_TRUE(Has(run.err, kEarlierReply) || (r.write && Has(run.err, "read-back")));
            EXPECT_FALSE(line.contains("record"));
        }
        for (const hubsim::ReceivedFrame& frame : r.hub->Frames()) {
            if (frame.kind == kSet) {
                EXPECT_EQ(frame.bytes, Port3SetOver(factory));
            }
        }
        if (!r.split->mayBeWhole) {
            // A GET on a line where bytes may still arrive would invite a
            // stitch: the hub gets none.
            EXPECT_EQ(kinds, std::vector<FrameKind>{kGet});
        }
    }
}

// A base record with values no profile can name is not written over unless
// the user says so: without the option, nothing but GET reaches the hub.
TEST_F(CliReplyTest, AWriteOnAnUnusualRecordNeedsTheOption) {
    struct Held {
        const char* what;
        void (*change)(HubConfigRecord&);
        std::string offsets;
    };
    const Held cases[] = {
        {"a reserved byte of the record", [](HubConfigRecord& r) { r.reserved[3] = 0x55; }, "3"},
        {"a reserved byte of a port", [](HubConfigRecord& r) { r.port4.reserved[0] = 1; }, "84"},
        {"a baud position past its list", [](HubConfigRecord& r) { r.port2.baudIndex = 10; }, "48"},
        {"a parity with no selection (FF)", [](HubConfigRecord& r) { r.port1.parityIndex = 0xFF; },
         "35"},
        {"a stop-bits position past its list", [](HubConfigRecord& r) { r.hub.stopBitsIndex = 4; },
         "18"},
        {"multi-master 2", [](HubConfigRecord& r) { Put16(r.multiMaster, 2); }, "100"},
        {"multi-master 256", [](HubConfigRecord& r) { Put16(r.multiMaster, 256); }, "101"},
    };
    for (const Held& c : cases) {
        SCOPED_TRACE(c.what);
        HubConfigRecord held = hubsim::FactoryRecord();
        c.change(held);
        Behaviour behaviour;
        behaviour.alwaysConfigurable = true;
        auto hub = StartHub(behaviour);
        ASSERT_TRUE(hub);
        hub->SetConfig(held);

        // Reading shows such a record as it is, with warnings.
        const ProgramRun read = Cli({"read", "--port", hub->SlavePath()});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_TRUE(Has(read.err, ": warning: ")) << read.err;
        const ProgramRun hex = Cli({"read", "--port", hub->SlavePath(), "--format", "hex"});
        EXPECT_EQ(hex.exitCode, 0) << hex.err;
        EXPECT_EQ(hex.out, RecordHexDump(held));

        for (const char* option : {"--dry-run", ""}) {
            std::vector<std::string> args = {"write", m_port3, "--port", hub->SlavePath()};
            if (*option != '\0') {
                args.push_back(option);
            }
            const ProgramRun refused = Cli(args);
            EXPECT_EQ(refused.exitCode, 5) << refused.err;
            EXPECT_EQ(refused.out, "");
            EXPECT_TRUE(Has(refused.err, "unusual at record bytes " + c.offsets + ";"))
                << refused.err;
            EXPECT_TRUE(Has(refused.err, "--accept-unusual-record")) << refused.err;
        }
        EXPECT_EQ(Kinds(*hub), (std::vector{kGet, kGet, kGet, kGet}));

        const ProgramRun accepted =
            Cli({"write", m_port3, "--port", hub->SlavePath(), "--accept-unusual-record"});
        EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
        EXPECT_EQ(accepted.out, "ports[2].baud: 9600 -> 115200\n");
        const std::vector<hubsim::ReceivedFrame> frames = hub->Frames();
        ASSERT_EQ(Kinds(*hub), (std::vector{kGet, kGet, kGet, kGet, kGet, kSet, kGet}));
        EXPECT_EQ(frames[5].bytes, Port3SetOver(held));
    }
}

// A reply that ends after the window's 200 ms but before the next request
// is the hub's reply; one that is of no use then is called late, not missing.
TEST_F(CliReplyTest, ALateReplyCountsWhenWholeAndIsCalledLateWhenNot) {
    HubConfigRecord unusual = hubsim::FactoryRecord();
    unusual.reserved[0] = 0x80;
    struct Case {
        const char* what;
        Behaviour behaviour;
        bool write;
        int exitCode;
        std::vector<FrameKind> frames;
        std::string err;  // part of standard error
    };
    std::vector<Case> cases;
    const auto add = [&cases](const char* what, bool write, int exitCode,
                              std::vector<FrameKind> frames, std::string err, auto change) {
        Case c{what, {}, write, exitCode, std::move(frames), std::move(err)};
        c.behaviour.alwaysConfigurable = true;
        change(c.behaviour);
        cases.push_back(std::move(c));
    };
    add("every GET answered 250 ms late, read", false, 0, {kGet}, "",
        [](Behaviour& b) { b.getShape.delay = milliseconds(250); });
    add("every GET answered 250 ms late, write", true, 0, {kGet, kSet, kGet},
        "written, read back and verified",
        [](Behaviour& b) { b.getShape.delay = milliseconds(250); });
    add("OK 250 ms late", true, 0, {kGet, kSet, kGet}, "written, read back and verified",
        [](Behaviour& b) { b.setShape.delay = milliseconds(250); });
    add("an unusual record 250 ms late", false, 5, {kGet, kGet}, "the hub answered GET late, ",
        [&unusual](Behaviour& b) {
            b.getShape.delay = milliseconds(250);
            b.getReply = hubsim::RecordBytes(unusual);
        });
    add("half a record 250 ms late", false, 5, {kGet, kGet}, "the hub answered GET late, ",
        [](Behaviour& b) {
            b.getShape.delay = milliseconds(250);
            b.getReply = std::vector<uint8_t>(50, 0);
        });

    std::vector<std::pair<std::unique_ptr<HubSimulator>, std::future<ProgramRun>>> runs;
    for (const Case& c : cases) {
        auto hub = StartHub(c.behaviour);
        ASSERT_TRUE(hub);
        std::vector<std::string> args = {"read", "--json"};
        if (c.write) {
            args = {"write", m_port3};
        }
        args.insert(args.end(), {"--port", hub->SlavePath(), "--wait", "1.3"});
        auto run = std::async(std::launch::async, [args] { return Cli(args); });
        runs.emplace_back(std::move(hub), std::move(run));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        HubSimulator& hub = *runs[i].first;
        const ProgramRun run = runs[i].second.get();
        SCOPED_TRACE(std::string(c.what) + "\nstdout: " + run.out + "\nstderr: " + run.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(Kinds(hub), c.frames);
        EXPECT_TRUE(Has(run.err, c.err));
        if (c.exitCode == 0 && !c.write) {
            EXPECT_EQ(ProfileJson::parse(run.out)["record"], Hex(hub.Config()));
        }
        if (c.exitCode == 5) {
            EXPECT_FALSE(Has(run.err, "no answer"));
        }
    }
}

// A poll slot that only listens sends nothing, so without a note the trace
// would show a gap where a GET is due. Here the GET at 0 gets 60 bytes at
// once and the other 44 only at 550 ms: the slot at 400 listens and hears
// them, which settles the wait with two invalid answers.
TEST_F(CliReplyTest, TheTraceNotesEachPollSlotThatOnlyListens) {
    Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    behaviour.getShape = {milliseconds(0), {60}, milliseconds(550)};
    auto hub = StartHub(behaviour);
    ASSERT_TRUE(hub);
    const std::string trace = m_scratch.Path() + "/trace.txt";
    const ProgramRun run =
        Cli({"read", "--port", hub->SlavePath(), "--wait", "3", "--trace", trace});
    SCOPED_TRACE("stderr: " + run.err);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(Has(run.err, kEarlierReply));
    EXPECT_EQ(Kinds(*hub), std::vector<FrameKind>{kGet});

    // Each entry's first line after its time and port; bytes received in a
    // row are summed, however the line happened to cut them.
    std::ifstream in(trace);
    std::vector<std::string> heads;
    size_t received = 0;
    const std::string prefix = hub->SlavePath() + "  ";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos) {
            continue;
        }
        const std::string head = line.substr(at + prefix.size());
        if (head.rfind("received ", 0) == 0) {
            received += std::stoul(head.substr(9));
            continue;
        }
        if (received > 0) {
            heads.push_back("received " + std::to_string(received) + " bytes");
            received = 0;
        }
        heads.push_back(head);
    }
    const std::vector<std::string> expected = {
        "opened at 115200 8N1, DTR and RTS raised",
        "sent 3 bytes",
        "received 60 bytes",
        "listening until the next poll instead of GET: bytes of an earlier reply may still be "
        "arriving",
        "received 44 bytes",
        "closed",
    };
    EXPECT_EQ(heads, expected);
}

// --wait takes a finite number of seconds up to an hour; a silent hub is
// asked until the whole wait has passed, the last GET at its very end.
TEST_F(CliReplyTest, WaitIsBoundedAndPollingLastsTheWholeWait) {
    Behaviour silent;
    silent.answerGet = false;
    auto hub = StartHub(silent);
    ASSERT_TRUE(hub);
    for (const char* wait : {"inf", "nan", "-1", "0", "1e10", "1e300", "3600.5", "x"}) {
        SCOPED_TRACE(wait);
        const ProgramRun run = Cli({"read", "--port", hub->SlavePath(), "--wait", wait});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Has(run.err, std::string("--wait: ") + wait +
                                     " is not a number of seconds above 0 and at most 3600"))
            << run.err;
    }
    EXPECT_TRUE(hub->Frames().empty());

    const Clock::time_point start = Clock::now();
    const ProgramRun run = Cli({"read", "--port", hub->SlavePath(), "--wait", "2"});
    const Clock::duration took = Clock::now() - start;
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_TRUE(Has(run.err, "no answer within 2 s")) << run.err;
    EXPECT_GE(took, std::chrono::seconds(2));
    // At 0, 0.4, ... and 2 s: the last one at the end of the wait.
    EXPECT_EQ(Kinds(*hub), std::vector<FrameKind>(6, kGet));
}

}  // namespace
}  // namespace marovel::test
