// The simulated hub over real pseudo-terminals: what its engine adds to the
// hub's rules (which hub_model_test.cpp checks on a virtual clock), namely
// reads and writes on the line as they come, the steady clock, timers that
// wake it for late and split replies, hang-ups, the port's closes, and the
// marovel-hubsim program around it. The PC's side is opened here with plain
// termios, as a serial port would be. Nothing sleeps to wait for the
// simulator: the tests wait on its log with deadlines, and prove that no
// answer was sent by the hub's own count of bytes written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hub_test_bytes.h"
#include "hubsim/hub_simulator.h"
#include "hubsim/raw_line.h"
#include "support/forked_child.h"
#include "support/process_probe.h"
#include "support/simulated_hub.h"

extern char** environ;

namespace marovel::hubsim {
namespace {

using namespace marovel::hubsim::test_bytes;

constexpr milliseconds kDeadline{3000};
// Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB,
// so a program's resident memory grows there whatever it keeps; the
// figures are printed all the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentComparable = false;
#else
constexpr bool kResidentComparable = true;
#endif

// The PC's end of the line: non-blocking, raw 8N1 at 115200.
class PcPort {
public:
    explicit PcPort(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (m_fd < 0) {
            ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
            return;
        }
        std::string error;
        if (!MakeRawLine(m_fd, &error)) {
            ADD_FAILURE() << error;
        }
    }
    ~PcPort() { Close(); }
    PcPort(const PcPort&) = delete;
    PcPort& operator=(const PcPort&) = delete;

    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    int Fd() const { return m_fd; }

    void Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{m_fd, POLLOUT, 0};
                ASSERT_EQ(::poll(&p, 1, static_cast<int>(kDeadline.count())), 1);
            } else if (!(n < 0 && errno == EINTR)) {
                FAIL() << "write: " << std::strerror(errno);
            }
        }
    }
    void Send(std::string_view text) { Send(ToBytes(text)); }

    // Reads until `count` bytes arrived or the deadline passed.
    Bytes Receive(size_t count, milliseconds timeout = kDeadline) {
        Bytes got;
        const auto deadline = Clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            uint8_t buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int m_fd;
};

using test::StartHub;

// The hub has nothing left to write and has written exactly `count` bytes in all.
bool SentExactly(HubSimulator& sim, uint64_t count) {
    return sim.WaitUntil(
               [count](const HubState& s) { return s.outputPending == 0 && s.bytesSent >= count; },
               kDeadline) &&
           sim.State().bytesSent == count;
}

TEST(HubSimulatorRecord, FactoryRecordIsTheDocumentedByteDump) {
    Bytes expected(16, 0);
    for (int p = 0; p < kPortCount; ++p) {
        expected.push_back(0x03);
        expected.insert(expected.end(), 15, 0);
    }
    for (uint8_t b : {0x0A, 0x00, 0x14, 0x00, 0x00, 0x00, 0xC8, 0x00}) {
        expected.push_back(b);
    }
    EXPECT_EQ(RecordBytes(FactoryRecord()), expected);
}

TEST(HubSimulatorRecord, DescribeRecordNamesEveryValue) {
    EXPECT_EQ(DescribeRecord(FactoryRecord()),
              "hub 9600 8 1 None | p1 9600 8 1 None | p2 9600 8 1 None | p3 9600 8 1 None | "
              "p4 9600 8 1 None | interval 10 ms, frame timeout 20 ms, multi-master off, "
              "slave timeout 200 ms");
    HubConfigRecord r = SampleRecord();
    r.port1.baudIndex = 10;  // past the end of the baud list
    r.port3.dataBitsIndex = 1;
    EXPECT_EQ(DescribeRecord(r),
              "hub 115200 8 1 None | p1 ?(10) 8 1 None | p2 9600 8 1 Odd | p3 9600 9 1 None | "
              "p4 9600 8 1.5 None | interval 65535 ms, frame timeout 20 ms, multi-master on, "
              "slave timeout 350 ms");
}

TEST(HubSimulatorRealHub, SetIsAnsweredOkAndGetReturnsTheStoredRecord) {
    auto sim = StartHub();
    ASSERT_TRUE(sim);
    PcPort pc(sim->SlavePath());

    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), RecordBytes(FactoryRecord()));

    pc.Send(SetFrameBytes(SampleRecord()));
    EXPECT_EQ(pc.Receive(2), ToBytes("OK"));
    EXPECT_EQ(RecordBytes(sim->Config()), RecordBytes(SampleRecord()));

    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), RecordBytes(SampleRecord()));
    EXPECT_TRUE(SentExactly(*sim, 2 * kRecordSize + 2));

    const auto frames = sim->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].kind, FrameKind::kSet);
    EXPECT_EQ(frames[1].bytes, SetFrameBytes(SampleRecord()));
    for (const ReceivedFrame& f : frames) {
        EXPECT_TRUE(f.accepted) << FrameKindName(f.kind);
    }
}

// The simulator's clock is the steady clock: its start, a frame's arrival
// and a power cycle asked for from outside each set the power-up, and the
// window runs from there. Nothing waits for a window to end; that the hub
// keeps to its window is checked on the model.
TEST(HubSimulatorRealHub, PowerAndWindowRunOnTheSteadyClock) {
    Behaviour behaviour;
    behaviour.powerUpAfter = std::chrono::hours(1);
    behaviour.powerUpAtFrame = 1;
    behaviour.configWindow = std::chrono::minutes(1);
    const Clock::time_point beforeStart = Clock::now();
    auto sim = StartHub(behaviour);
    ASSERT_TRUE(sim);
    EXPECT_GE(sim->StartTime(), beforeStart);
    EXPECT_LE(sim->StartTime(), Clock::now());
    EXPECT_EQ(sim->State().poweredUpAt, sim->StartTime() + behaviour.powerUpAfter);
    EXPECT_FALSE(sim->ConfigWindowOpen());
    PcPort pc(sim->SlavePath());

    // The first frame finds the hub off and powers it up as it arrives.
    const Clock::time_point beforeGet = Clock::now();
    pc.Send("GET");
    ASSERT_TRUE(sim->WaitForFrames(1, kDeadline));
    const ReceivedFrame first = sim->Frames()[0];
    EXPECT_FALSE(first.accepted);
    EXPECT_GE(first.time, beforeGet);
    EXPECT_LE(first.time, Clock::now());
    EXPECT_EQ(sim->State().poweredUpAt, first.time);
    EXPECT_EQ(sim->ConfigWindowEnd(), first.time + behaviour.configWindow);
    EXPECT_TRUE(sim->ConfigWindowOpen());
    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), kFactory);

    // RESET is not answered and restarts the window at its arrival.
    const Clock::time_point beforeReset = Clock::now();
    pc.Send("RESET");
    ASSERT_TRUE(sim->WaitForFrames(3, kDeadline));
    const ReceivedFrame reset = sim->Frames()[2];
    EXPECT_TRUE(reset.accepted);
    EXPECT_TRUE(reset.reply.empty());
    EXPECT_GE(reset.time, beforeReset);
    EXPECT_EQ(sim->State().poweredUpAt, reset.time);
    EXPECT_EQ(sim->ConfigWindowEnd(), reset.time + behaviour.configWindow);

    // A power cycle from outside happens when it is asked for.
    const Clock::time_point asked = Clock::now();
    sim->PowerCycle();
    const Clock::time_point done = Clock::now();
    EXPECT_GE(sim->State().poweredUpAt, asked);
    EXPECT_LE(sim->State().poweredUpAt, done);
    EXPECT_TRUE(sim->ConfigWindowOpen());
    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), kFactory);
    EXPECT_TRUE(SentExactly(*sim, 2 * kRecordSize));
}

// Scripted answers. Each case sends its frames in order and expects exactly
// `expected` back. A case whose answer is silence follows it with a frame
// that is answered, so that the silence is proved by what arrives first.
struct ScriptCase {
    const char* name;
    void (*script)(Behaviour&);
    std::vector<Bytes> frames;
    Bytes expected;
    std::vector<size_t> chunkSizes;  // the hub's writes; empty: not checked
    milliseconds minFirstDelay{0};   // first answered frame to the first write
    milliseconds minGap{0};          // between the hub's writes
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases whose timing the engine's timers make: a late reply and replies
// in pieces with gaps. The rest of the table is checked on the model.
const ScriptCase kScriptCases[] = {
    {"set_ok_late",
     [](Behaviour& b) { b.setShape.delay = milliseconds(250); },
     {kSet},
     ToBytes("OK"),
     {2},
     milliseconds(250)},
    {"get_split_60_44",
     [](Behaviour& b) {
         b.getShape.pieces = {60};
         b.getShape.gap = milliseconds(30);
     },
     {kGet},
     kFactory,
     {60, 44},
     milliseconds(0),
     milliseconds(30)},
    {"get_three_pieces_late",
     [](Behaviour& b) {
         b.getShape = {milliseconds(40), {10, 10}, milliseconds(20)};
     },
     {kGet},
     kFactory,
     {10, 10, 84},
     milliseconds(40),
     milliseconds(20)},
};

class HubSimulatorScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(HubSimulatorScript, AnswersAsScripted) {
    const ScriptCase& c = GetParam();
    Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    c.script(behaviour);
    auto sim = StartHub(behaviour);
    ASSERT_TRUE(sim);
    PcPort pc(sim->SlavePath());
    for (size_t i = 0; i < c.frames.size(); ++i) {
        pc.Send(c.frames[i]);
        ASSERT_TRUE(sim->WaitForFrames(i + 1, kDeadline));  // one frame per write
    }
    EXPECT_EQ(pc.Receive(c.expected.size()), c.expected);
    EXPECT_TRUE(SentExactly(*sim, c.expected.size()));

    const HubState s = sim->State();
    ASSERT_EQ(s.frames.size(), c.frames.size());
    std::vector<size_t> sizes;
    for (const SentChunk& chunk : s.sent) {
        sizes.push_back(chunk.bytes.size());
    }
    if (!c.chunkSizes.empty()) {
        EXPECT_EQ(sizes, c.chunkSizes);
    }
    const auto answered = std::find_if(s.frames.begin(), s.frames.end(),
                                       [](const ReceivedFrame& f) { return !f.reply.empty(); });
    ASSERT_NE(answered, s.frames.end());
    ASSERT_FALSE(s.sent.empty());
    EXPECT_GE(s.sent.front().time - answered->time, c.minFirstDelay);
    for (size_t i = 1; i < s.sent.size(); ++i) {
        EXPECT_GE(s.sent[i].time - s.sent[i - 1].time, c.minGap) << "before chunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HubSimulatorScript, testing::ValuesIn(kScriptCases),
                         [](const testing::TestParamInfo<ScriptCase>& info) {
                             return std::string(info.param.name);
                         });

// Parsing. The bytes go out in the given writes, each only after the hub has
// read the one before, so the hub really sees them split.
struct ExpectedFrame {
    FrameKind kind;
    Bytes bytes;
};

struct ParseCase {
    const char* name;
    std::vector<Bytes> writes;
    std::vector<ExpectedFrame> expected;
};

// Frames cut by real reads; the full table of streams is checked on the model.
const ParseCase kParseCases[] = {
    {"set_in_three_writes",
     {Bytes(kSet.begin(), kSet.begin() + 1), Bytes(kSet.begin() + 1, kSet.begin() + 51),
      Bytes(kSet.begin() + 51, kSet.end())},
     {{FrameKind::kSet, kSet}}},
    {"get_byte_by_byte", {B("G"), B("E"), B("T")}, {{FrameKind::kGet, B("GET")}}},
    {"false_start_split_across_writes",
     {B("GE"), B("xGET")},
     {{FrameKind::kGarbage, B("GEx")}, {FrameKind::kGet, B("GET")}}},
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class HubSimulatorParse : public testing::TestWithParam<ParseCase> {};

TEST_P(HubSimulatorParse, CutsTheStreamIntoFrames) {
    const ParseCase& c = GetParam();
    Behaviour quiet;
    quiet.alwaysConfigurable = true;
    quiet.setReply.reset();
    quiet.answerGet = false;
    auto sim = StartHub(quiet);
    ASSERT_TRUE(sim);
    PcPort pc(sim->SlavePath());
    uint64_t total = 0;
    for (const Bytes& w : c.writes) {
        pc.Send(w);
        total += w.size();
        ASSERT_TRUE(sim->WaitUntil([total](const HubState& s) { return s.bytesReceived == total; },
                                   kDeadline));
    }
    ASSERT_TRUE(sim->WaitForFrames(c.expected.size(), kDeadline));
    const auto frames = sim->Frames();
    ASSERT_EQ(frames.size(), c.expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(FrameKindName(frames[i].kind), FrameKindName(c.expected[i].kind)) << i;
        EXPECT_EQ(frames[i].bytes, c.expected[i].bytes) << i;
        if (i > 0) {
            EXPECT_GE(frames[i].time, frames[i - 1].time) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HubSimulatorParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HubSimulatorParsing, TruncatedSetIsDroppedSoTheNextFrameIsSeen) {
    Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    behaviour.incompleteTimeout = milliseconds(50);
    auto sim = StartHub(behaviour);
    ASSERT_TRUE(sim);
    PcPort pc(sim->SlavePath());
    const Bytes truncated(kSet.begin(), kSet.begin() + 30);
    pc.Send(truncated);
    ASSERT_TRUE(sim->WaitForFrames(1, kDeadline));
    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), kFactory);

    const auto frames = sim->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::kGarbage);
    EXPECT_EQ(frames[0].bytes, truncated);
    EXPECT_EQ(frames[1].kind, FrameKind::kGet);
}

TEST(HubSimulatorOutput, WriteInjectsBytesAndFloodDeliversThePattern) {
    auto sim = StartHub();
    ASSERT_TRUE(sim);
    PcPort pc(sim->SlavePath());
    ASSERT_TRUE(sim->Write(Bytes{0x00}));
    EXPECT_EQ(pc.Receive(1), Bytes{0x00});

    // Larger than the pty's buffers, so the hub must wait for room.
    constexpr uint64_t kCount = 300000;
    ASSERT_TRUE(sim->Flood(kCount));
    uint32_t hash = kFnvOffset;
    uint64_t got = 0;
    while (got < kCount) {
        const Bytes part = pc.Receive(std::min<uint64_t>(kCount - got, 65536));
        ASSERT_FALSE(part.empty()) << "after " << got << " bytes";
        hash = Fnv1a(part, hash);
        got += part.size();
    }
    EXPECT_EQ(hash, FloodChecksum(kCount));
    EXPECT_TRUE(SentExactly(*sim, 1 + kCount));
    EXPECT_EQ(sim->State().floodRemaining, 0u);
    EXPECT_EQ(sim->State().sent.size(), 1u);  // the flood is counted, not logged
}

// With nobody on the line the master would report a hang-up; the hub must
// keep serving through it. Two writes while the port is closed make sure the
// engine has polled in between, and stay queued for the next opener.
TEST(HubSimulatorLine, ReopeningThePortKeepsTheHubServing) {
    auto sim = StartHub();
    ASSERT_TRUE(sim);
    {
        PcPort first(sim->SlavePath());
        first.Send("GET");
        EXPECT_EQ(first.Receive(kRecordSize), kFactory);
    }
    ASSERT_TRUE(sim->Write(B("x")));
    ASSERT_TRUE(SentExactly(*sim, kRecordSize + 1));
    ASSERT_TRUE(sim->Write(B("y")));
    ASSERT_TRUE(SentExactly(*sim, kRecordSize + 2));
    PcPort second(sim->SlavePath());
    second.Send("GET");
    EXPECT_EQ(second.Receive(2 + kRecordSize), Concat({B("xy"), kFactory}));
    const HubState s = sim->State();
    EXPECT_TRUE(s.masterOpen);
    EXPECT_EQ(s.failure, "");
}

TEST(HubSimulatorLine, VanishLooksLikeAnUnpluggedDevice) {
    auto sim = StartHub();
    ASSERT_TRUE(sim);
    PcPort pc(sim->SlavePath());
    sim->Vanish();
    EXPECT_FALSE(sim->State().masterOpen);
    EXPECT_FALSE(sim->Write(B("OK")));
    EXPECT_FALSE(sim->Flood(10));

    pollfd p{pc.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(kDeadline.count())), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    uint8_t byte;
    EXPECT_LE(::read(pc.Fd(), &byte, 1), 0);
    EXPECT_EQ(::write(pc.Fd(), "GET", 3), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sim->State().failure, "");
}

// The frame that makes the hub vanish is logged, not acted on, and nothing
// after it arrives: the line hangs up as when the device goes.
TEST(HubSimulatorPower, VanishOnAFrameKindGoesAtTheFirstSuchFrameUnanswered) {
    Behaviour behaviour;
    behaviour.vanishOn = FrameKind::kSet;
    auto sim = StartHub(behaviour);
    ASSERT_TRUE(sim);
    PcPort pc(sim->SlavePath());

    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), RecordBytes(FactoryRecord()));
    Bytes both = SetFrameBytes(SampleRecord());
    for (uint8_t b : ToBytes("GET")) {
        both.push_back(b);
    }
    pc.Send(both);
    ASSERT_TRUE(sim->WaitUntil([](const HubState& s) { return !s.masterOpen; }, kDeadline));
    const auto frames = sim->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].kind, FrameKind::kSet);
    EXPECT_FALSE(frames[1].accepted);
    EXPECT_EQ(RecordBytes(sim->Config()), RecordBytes(FactoryRecord()));
    EXPECT_EQ(sim->State().bytesSent, kRecordSize);
    EXPECT_EQ(sim->State().failure, "");
    pollfd p{pc.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(kDeadline.count())), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    struct stat node;
    EXPECT_NE(::stat(sim->SlavePath().c_str(), &node), 0);
}

// errno of an open of `path` by a child running as nobody; 0 when it opened.
int OpenAsNobody(const std::string& path) {
    test::ForkedChild child([&path](const test::ForkedChild::Channel& channel) {
        if (!test::DropToNobody()) {
            channel.Report("cannot become nobody");
            return 1;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        channel.Report(std::to_string(fd >= 0 ? 0 : errno));
        return 0;
    });
    const std::string line = child.Line();
    return line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])) ? -1
                                                                              : std::stoi(line);
}

// A program killed while it held the port with TIOCEXCL leaves the flag on
// the tty, which lives on with the master. The hub clears it once no other
// program holds the port, as a real port forgets it with its last user, and
// not before.
TEST(HubSimulatorLine, AKilledProgramsExclusiveFlagGoesWithTheLastHolder) {
    auto sim = StartHub();
    ASSERT_TRUE(sim);
    const std::string port = sim->SlavePath();
    ASSERT_EQ(::chmod(port.c_str(), 0666), 0);  // only the flag can keep nobody out
    auto exclusive = test::StartPortHolder(port, "excl-program", {.exclusive = true});
    auto other = test::StartPortHolder(port, "other-program");
    ASSERT_TRUE(exclusive && other);
    EXPECT_EQ(OpenAsNobody(port), EBUSY);

    const uint64_t closes = sim->State().portCloses;
    exclusive->Kill();
    ASSERT_TRUE(
        sim->WaitUntil([&](const HubState& s) { return s.portCloses > closes; }, kDeadline));
    EXPECT_EQ(sim->State().exclusiveReleases, 0u);
    EXPECT_EQ(OpenAsNobody(port), EBUSY);  // the other program still has the port

    other->Kill();
    ASSERT_TRUE(
        sim->WaitUntil([](const HubState& s) { return s.exclusiveReleases == 1; }, kDeadline));
    EXPECT_EQ(OpenAsNobody(port), 0);
    const HubState s = sim->State();
    EXPECT_TRUE(s.masterOpen);
    EXPECT_EQ(s.failure, "");
}

// The program: first line names the port, the second how to run Marovel on
// it; it serves the port, SIGUSR1 power-cycles, SIGTERM ends it cleanly and
// removes its link. Its standard input is a file, nothing at all (closed), or
// a pipe the test types into.
class Program {
public:
    enum class Input { kFile, kClosed, kPipe };

    explicit Program(std::vector<std::string> args, Input input = Input::kFile,
                     const char* inputFile = "/dev/null") {
        int out[2];
        int in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 ||
            (input == Input::kPipe && ::pipe2(in, O_CLOEXEC) != 0)) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        switch (input) {
            case Input::kFile:
                posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile, O_RDONLY, 0);
                break;
            case Input::kClosed:
                posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
                break;
            case Input::kPipe:
                posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
                break;
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), MAROVEL_HUBSIM_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int err = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
        if (in[0] >= 0) {
            ::close(in[0]);
            m_in = in[1];
        }
        if (err != 0) {
            m_pid = -1;
            ADD_FAILURE() << "posix_spawn: " << std::strerror(err);
        }
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        for (int fd : {m_out, m_in}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    pid_t Pid() const { return m_pid; }

    // The port, from the first line; "" when that line is not as it should be.
    std::string Port() {
        const std::string first = Line();
        const std::string prefix = "marovel-hubsim: hub port at ";
        return first.rfind(prefix, 0) == 0 ? first.substr(prefix.size()) : "";
    }

    // Types into the pipe on standard input.
    void Type(std::string_view text) {
        ASSERT_GE(m_in, 0);
        ASSERT_EQ(::write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line of output, or "" at the deadline or end of output.
    std::string Line() {
        const auto deadline = Clock::now() + kDeadline;
        for (;;) {
            if (const size_t eol = m_buffer.find('\n'); eol != std::string::npos) {
                std::string line = m_buffer.substr(0, eol);
                m_buffer.erase(0, eol + 1);
                return line;
            }
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_out, POLLIN, 0};
            char chunk[512];
            ssize_t n = 0;
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 ||
                (n = ::read(m_out, chunk, sizeof chunk)) <= 0) {
                return "";
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // The first line containing `text`, or "".
    std::string LineWith(std::string_view text) {
        for (std::string line = Line(); !line.empty(); line = Line()) {
            if (line.find(text) != std::string::npos) {
                return line;
            }
        }
        return "";
    }
    void Signal(int sig) { ASSERT_EQ(::kill(m_pid, sig), 0); }
    int Wait() {
        int status = -1;
        while (m_pid > 0 && ::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;  // the pipe on its standard input
    std::string m_buffer;
};

TEST(HubSimulatorProgram, ServesThePortItPrintsAndExitsCleanly) {
    const std::string link = testing::TempDir() + "hubsim_link_" + std::to_string(::getpid());
    Program program({"--window", "60000", "--link", link});
    const std::string first = program.Line();
    const std::string prefix = "marovel-hubsim: hub port at ";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const std::string path = first.substr(prefix.size());
    EXPECT_EQ(program.Line(), "marovel-hubsim: run Marovel on it with: marovel --port " + path);

    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);

    PcPort pc(link);
    pc.Send(SetFrameBytes(SampleRecord()));
    EXPECT_EQ(pc.Receive(2), B("OK"));
    EXPECT_NE(program.LineWith("SET     hub 115200 8 1 None"), "");
    EXPECT_NE(program.LineWith("→ OK"), "");
    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), kSample);
    EXPECT_NE(program.LineWith("→ record: hub 115200"), "");

    program.Signal(SIGUSR1);
    EXPECT_NE(program.LineWith("power-up (SIGUSR1)"), "");
    program.Signal(SIGTERM);
    const int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
}

// A line flooded with junk: the program's memory stays where it was, and
// it answers the GET that follows. The bytes go in from another thread while
// this one reads the program's log, which would otherwise fill its pipe and
// stop it.
TEST(HubSimulatorProgram, JunkOnTheLineLeavesItsMemoryBounded) {
    constexpr size_t kJunkBytes = 32 << 20;
    constexpr size_t kPiece = 64 << 10;
    // Generous: the log and the allocator's arenas; keeping the junk would
    // take all 32 MiB and more.
    constexpr long kGrowthKiB = 8 << 10;
    Program program({"--always"});
    const std::string port = program.Port();
    ASSERT_NE(port, "");
    PcPort pc(port);
    pc.Send("GET");
    ASSERT_EQ(pc.Receive(kRecordSize), kFactory);
    ASSERT_NE(program.LineWith("→ record"), "");
    const long before = test::ResidentKiB(program.Pid());

    const Bytes piece = Junk(kPiece);
    std::thread feeder([&pc, &piece] {
        for (size_t sent = 0; sent < kJunkBytes && !testing::Test::HasFailure(); sent += kPiece) {
            pc.Send(piece);
        }
        pc.Send("GET");
    });
    const std::string answered = program.LineWith("→ record");
    feeder.join();
    ASSERT_NE(answered, "");
    EXPECT_EQ(pc.Receive(kRecordSize), kFactory);
    const long after = test::ResidentKiB(program.Pid());
    std::printf("marovel-hubsim after %zu MiB of junk: VmRSS %ld KiB -> %ld KiB\n",
                kJunkBytes >> 20, before, after);
    if (kResidentComparable) {
        EXPECT_LT(after - before, kGrowthKiB);
    }
}

// Standard input that is no keyboard: at its end, endless zeros without a
// line end, or closed. The program must not spin on it: over its 1.5 s
// configuration window it uses little CPU time (a spinning loop would use
// all of it). It still serves the port and takes its signals, every one of
// them: a closed standard input must not leave the signals' descriptor
// behind its number.
struct InputCase {
    const char* name;
    Program::Input input;
    const char* file;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class HubSimulatorProgramInput : public testing::TestWithParam<InputCase> {};

TEST_P(HubSimulatorProgramInput, NoKeyboardIsLeftWithoutSpinning) {
    const InputCase& c = GetParam();
    // A fault check, not a speed target: the loop that spun used 1.5 s here.
    constexpr double kCpuMs = 250;
    Program program({"--window", "1500"}, c.input, c.file);
    const std::string port = program.Port();
    ASSERT_NE(port, "");
    PcPort pc(port);
    pc.Send("GET");
    EXPECT_EQ(pc.Receive(kRecordSize), kFactory);

    ASSERT_NE(program.LineWith("configuration window closed"), "");
    const double cpuMs = test::ProcessCpuMs(program.Pid());
    EXPECT_LT(cpuMs, kCpuMs);

    for (int round = 0; round < 2; ++round) {
        program.Signal(SIGUSR1);
        ASSERT_NE(program.LineWith("power-up (SIGUSR1)"), "") << "round " << round;
        pc.Send("GET");
        EXPECT_EQ(pc.Receive(kRecordSize), kFactory) << "round " << round;
    }
    program.Signal(SIGTERM);
    EXPECT_NE(program.LineWith("exit on Terminated"), "");
    const int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

const InputCase kInputCases[] = {
    {"at_end", Program::Input::kFile, "/dev/null"},
    {"endless_zeros", Program::Input::kFile, "/dev/zero"},
    {"closed", Program::Input::kClosed, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, HubSimulatorProgramInput, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& info) {
                             return std::string(info.param.name);
                         });

// Keys typed on a terminal or a pipe: r power-cycles, a line end may be
// CR LF, anything else earns a hint, q quits.
TEST(HubSimulatorProgram, KeysPowerCycleAndQuit) {
    Program program({"--window", "60000"}, Program::Input::kPipe);
    ASSERT_NE(program.Port(), "");
    program.Type("hello\n");
    EXPECT_NE(program.LineWith("keys: r + Enter power-cycles, q + Enter quits"), "");
    program.Type("r \r\n");
    EXPECT_NE(program.LineWith("power-up (key r)"), "");
    program.Type("q\n");
    const int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace marovel::hubsim
