// The simulated hub's rules on HubModel alone, on a virtual clock: each test
// sets the times at which bytes arrive and at which the line takes what the
// hub writes, and checks what went onto the line and when, to the
// millisecond. No thread, no pseudo-terminal, no sleeping.
#include "hubsim/hub_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hub_test_bytes.h"
#include "hubsim/flood_pattern.h"

namespace marovel::hubsim {
namespace {

using namespace marovel::hubsim::test_bytes;

// Any point of the clock will do; not its epoch, so that a time taken for
// "unset" would show.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(24);

Clock::time_point At(long ms) {
    return kStart + milliseconds(ms);
}

// One write that went onto the line, as the PC sees it.
struct Wire {
    milliseconds at;  // after the hub's start
    Bytes bytes;
    friend bool operator==(const Wire&, const Wire&) = default;
};

void PrintTo(const Wire& w, std::ostream* os) {
    *os << "{" << w.at.count() << " ms, " << w.bytes.size() << " bytes}";
}

// Drives a HubModel as HubSimulator's engine does, over a line that takes
// every byte the moment it is due: the test is its clock.
class VirtualHub {
public:
    explicit VirtualHub(const Behaviour& behaviour = {}) : m_model(behaviour, kStart) {}

    HubModel& Model() { return m_model; }
    const HubState& State() const { return m_model.State(); }
    Clock::time_point Now() const { return m_now; }

    // Lets time run to `ms` after the start, waking the hub whenever it
    // asked to be woken and writing whatever is due then.
    void RunTo(long ms) {
        const Clock::time_point end = At(ms);
        ASSERT_GE(end, m_now) << "time runs one way";
        for (Clock::time_point next = m_model.NextWake(); next <= end; next = m_model.NextWake()) {
            ASSERT_NO_FATAL_FAILURE(Step(std::max(next, m_now)));
        }
        ASSERT_NO_FATAL_FAILURE(Step(end));
    }

    // Bytes from the PC, arriving `ms` after the start in one read.
    void Send(long ms, const Bytes& bytes) {
        ASSERT_NO_FATAL_FAILURE(RunTo(ms));
        Take(m_model.Receive(bytes, m_now));
        ASSERT_NO_FATAL_FAILURE(Step(m_now));
    }

    const std::vector<Wire>& Writes() const { return m_writes; }
    Bytes Line() const {
        Bytes all;
        for (const Wire& w : m_writes) {
            all.insert(all.end(), w.bytes.begin(), w.bytes.end());
        }
        return all;
    }
    // The frames as the hub handed them out, for an observer.
    const std::vector<ReceivedFrame>& Seen() const { return m_seen; }

private:
    void Step(Clock::time_point now) {
        m_now = now;
        Take(m_model.Advance(now));
        for (int writes = 0; m_model.HasOutput(); ++writes) {
            ASSERT_LT(writes, 100000) << "the hub keeps writing at one instant";
            const std::span<const uint8_t> due = m_model.Output();
            m_writes.push_back({std::chrono::duration_cast<milliseconds>(now - kStart),
                                Bytes(due.begin(), due.end())});
            m_model.Wrote(due.size(), now);
            Take(m_model.Advance(now));  // a next piece without a gap is due now
        }
        // The engine sleeps until NextWake(): a time already handled would
        // have it spin.
        ASSERT_GT(m_model.NextWake(), now) << "the hub asks to be woken when it has been";
    }
    void Take(std::vector<ReceivedFrame>&& frames) {
        m_seen.insert(m_seen.end(), frames.begin(), frames.end());
    }

    HubModel m_model;
    Clock::time_point m_now = kStart;
    std::vector<Wire> m_writes;
    std::vector<ReceivedFrame> m_seen;
};

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

Behaviour AlwaysOpen() {
    Behaviour b;
    b.alwaysConfigurable = true;
    return b;
}

// A hub that takes every frame and answers none, to watch its parser.
Behaviour Quiet() {
    Behaviour b = AlwaysOpen();
    b.setReply.reset();
    b.answerGet = false;
    return b;
}

// ---------------------------------------------------------------------------
// Answers: what each frame brings back, when, and in which writes.

struct Sent {
    long ms;
    Bytes bytes;
};

struct AnswerCase {
    const char* name;
    void (*script)(Behaviour&);
    std::vector<Sent> sends;
    std::vector<Wire> expected;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

Wire W(long ms, Bytes bytes) {
    return {milliseconds(ms), std::move(bytes)};
}

const AnswerCase kAnswerCases[] = {
    {"set_ok_at_once", [](Behaviour&) {}, {{0, kSet}}, {W(0, B("OK"))}},
    {"set_ok_late",
     [](Behaviour& b) { b.setShape.delay = milliseconds(250); },
     {{10, kSet}},
     {W(260, B("OK"))}},
    {"set_unanswered_yet_stored",
     [](Behaviour& b) { b.setReply.reset(); },
     {{0, kSet}, {5, kGet}},
     {W(5, kSample)}},
    {"set_ok_crlf",
     [](Behaviour& b) { b.setReply = B("OK\r\n"); },
     {{0, kSet}},
     {W(0, B("OK\r\n"))}},
    {"set_garbage",
     [](Behaviour& b) {
         b.setReply = Bytes{0xFF, 0x00, 'O'};
     },
     {{0, kSet}},
     {W(0, Bytes{0xFF, 0x00, 'O'})}},
    {"get_from_third",
     [](Behaviour& b) { b.answerGetFrom = 3; },
     {{0, kGet}, {10, kGet}, {20, kGet}, {30, kGet}},
     {W(20, kFactory), W(30, kFactory)}},
    {"get_second_reply_lost",
     [](Behaviour& b) { b.lostGetReply = 2; },
     {{0, kGet}, {10, kGet}, {20, kGet}},
     {W(0, kFactory), W(20, kFactory)}},
    {"get_unanswered",
     [](Behaviour& b) { b.answerGet = false; },
     {{0, kGet}, {10, kGet}, {20, kSet}},
     {W(20, B("OK"))}},
    {"get_split_60_44",
     [](Behaviour& b) {
         b.getShape.pieces = {60};
         b.getShape.gap = milliseconds(30);
     },
     {{0, kGet}},
     {W(0, Slice(kFactory, 0, 60)), W(30, Slice(kFactory, 60, kRecordSize))}},
    {"get_three_pieces_late",
     [](Behaviour& b) {
         b.getShape = {milliseconds(40), {10, 10}, milliseconds(20)};
     },
     {{5, kGet}},
     {W(45, Slice(kFactory, 0, 10)), W(65, Slice(kFactory, 10, 20)),
      W(85, Slice(kFactory, 20, kRecordSize))}},
    {"get_given_record_with_extra",
     [](Behaviour& b) {
         b.getReply = kSample;
         b.getExtra = B("\r\n");
     },
     {{0, kGet}},
     {W(0, Concat({kSample, B("\r\n")}))}},
    {"get_partial_record",
     [](Behaviour& b) { b.getReply = Bytes(50, 0x5A); },
     {{0, kGet}},
     {W(0, Bytes(50, 0x5A))}},
    {"pieces_past_the_end_make_one_write",
     [](Behaviour& b) {
         b.getShape.pieces = {200, 10};
         b.getShape.gap = milliseconds(5);
     },
     {{0, kGet}},
     {W(0, kFactory)}},
    {"empty_pieces_are_skipped",
     [](Behaviour& b) {
         b.getShape.pieces = {0, 50, 0};
         b.getShape.gap = milliseconds(10);
     },
     {{0, kGet}},
     {W(0, Slice(kFactory, 0, 50)), W(10, Slice(kFactory, 50, kRecordSize))}},
    {"pieces_covering_the_reply_leave_no_empty_write",
     [](Behaviour& b) {
         b.getShape.pieces = {4, 100};
         b.getShape.gap = milliseconds(5);
     },
     {{0, kGet}},
     {W(0, Slice(kFactory, 0, 4)), W(5, Slice(kFactory, 4, kRecordSize))}},
    {"pieces_without_a_gap_are_separate_writes_at_once",
     [](Behaviour& b) {
         b.getShape.pieces = {1, 1};
     },
     {{0, kGet}},
     {W(0, Slice(kFactory, 0, 1)), W(0, Slice(kFactory, 1, 2)),
      W(0, Slice(kFactory, 2, kRecordSize))}},
    // The SET has already changed the record the GET reads.
    {"a_later_frame_answered_first",
     [](Behaviour& b) { b.setShape.delay = milliseconds(100); },
     {{0, kSet}, {50, kGet}},
     {W(50, kSample), W(100, B("OK"))}},
    {"frames_of_one_read_answered_in_order",
     [](Behaviour&) {},
     {{0, Concat({kSet, kGet, kGet})}},
     {W(0, B("OK")), W(0, kSample), W(0, kSample)}},
    // A reply due between two pieces of another goes between them.
    {"a_reply_overtakes_the_pieces_still_waiting",
     [](Behaviour& b) {
         b.getShape.pieces = {10};
         b.getShape.gap = milliseconds(50);
     },
     {{0, kGet}, {20, kSet}},
     {W(0, Slice(kFactory, 0, 10)), W(20, B("OK")), W(50, Slice(kFactory, 10, kRecordSize))}},
};

class HubModelAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(HubModelAnswers, GoOutAsScriptedAtTheirTimes) {
    const AnswerCase& c = GetParam();
    Behaviour behaviour = AlwaysOpen();
    c.script(behaviour);
    VirtualHub hub(behaviour);
    for (const Sent& s : c.sends) {
        ASSERT_NO_FATAL_FAILURE(hub.Send(s.ms, s.bytes));
    }
    ASSERT_NO_FATAL_FAILURE(hub.RunTo(60000));
    EXPECT_EQ(hub.Writes(), c.expected);

    // The log tells the same story as the line.
    const HubState& s = hub.State();
    std::vector<Wire> logged;
    uint64_t total = 0;
    for (const SentChunk& chunk : s.sent) {
        logged.push_back(
            {std::chrono::duration_cast<milliseconds>(chunk.time - kStart), chunk.bytes});
        total += chunk.bytes.size();
    }
    EXPECT_EQ(logged, c.expected);
    EXPECT_EQ(s.bytesSent, total);
    EXPECT_EQ(s.outputPending, 0u);
    EXPECT_EQ(hub.Model().NextWake(), Clock::time_point::max());
    std::vector<ParsedFrame> sentFrames;
    for (const Sent& sent : c.sends) {
        Bytes in = sent.bytes;
        ParseFrames(in, sentFrames);
    }
    EXPECT_EQ(s.framesReceived, sentFrames.size());
    for (const ReceivedFrame& f : s.frames) {
        EXPECT_TRUE(f.accepted) << FrameKindName(f.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HubModelAnswers, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& info) {
                             return std::string(info.param.name);
                         });

// The gap before a reply's next piece runs from the end of the write of the
// piece before, however late or cut the line took it.
TEST(HubModelPieces, ALateWriteNeverShortensTheGapAfterIt) {
    Behaviour behaviour = AlwaysOpen();
    behaviour.getShape = {milliseconds(0), {10}, milliseconds(20)};
    HubModel hub(behaviour, kStart);
    hub.Receive(kGet, At(0));
    hub.Advance(At(0));
    ASSERT_TRUE(hub.HasOutput());
    EXPECT_EQ(Bytes(hub.Output().begin(), hub.Output().end()), Slice(kFactory, 0, 10));
    hub.Wrote(4, At(3));
    EXPECT_EQ(hub.State().outputPending, kRecordSize - 4);
    EXPECT_EQ(Bytes(hub.Output().begin(), hub.Output().end()), Slice(kFactory, 4, 10));
    EXPECT_TRUE(hub.State().sent.empty()) << "a piece is logged once written whole";
    hub.Wrote(6, At(12));
    ASSERT_EQ(hub.State().sent.size(), 1u);
    EXPECT_EQ(hub.State().sent[0].time, At(12));
    EXPECT_EQ(hub.State().sent[0].bytes, Slice(kFactory, 0, 10));

    EXPECT_FALSE(hub.HasOutput());
    EXPECT_EQ(hub.NextWake(), At(32));
    hub.Advance(At(31));
    EXPECT_FALSE(hub.HasOutput());
    hub.Advance(At(32));
    ASSERT_TRUE(hub.HasOutput());
    EXPECT_EQ(Bytes(hub.Output().begin(), hub.Output().end()), Slice(kFactory, 10, kRecordSize));
    hub.Wrote(kRecordSize - 10, At(32));
    EXPECT_EQ(hub.State().bytesSent, kRecordSize);
    EXPECT_EQ(hub.State().outputPending, 0u);
}

// ---------------------------------------------------------------------------
// Power and the configuration window.

TEST(HubModelWindow, OpensAtPowerUpForItsLengthExactly) {
    VirtualHub hub;  // the real hub: 3000 ms
    HubModel& model = hub.Model();
    EXPECT_EQ(model.ConfigWindowEnd(), At(3000));
    EXPECT_TRUE(model.ConfigWindowOpen(At(0)));
    EXPECT_TRUE(model.ConfigWindowOpen(At(2999)));
    EXPECT_FALSE(model.ConfigWindowOpen(At(3000)));

    hub.Send(2999, kGet);
    hub.Send(3000, kGet);
    hub.Send(3001, kSet);
    hub.RunTo(60000);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(2999, kFactory)});
    const HubState& s = hub.State();
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_TRUE(s.frames[0].accepted);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(s.frames[i].accepted) << i;
        EXPECT_TRUE(s.frames[i].reply.empty()) << i;
    }
    EXPECT_EQ(RecordBytes(s.config), kFactory);
}

// RESET is taken even with the window closed, is not answered, and
// restarts the window at its arrival; so does a power cycle from outside.
TEST(HubModelWindow, ResetOrPowerCycleReopensIt) {
    Behaviour behaviour;
    behaviour.configWindow = milliseconds(400);
    VirtualHub hub(behaviour);
    hub.Send(400, kSet);
    hub.Send(400, kGet);
    EXPECT_EQ(RecordBytes(hub.State().config), kFactory);

    hub.Send(500, kReset);
    const ReceivedFrame reset = hub.State().frames.back();
    EXPECT_EQ(reset.kind, FrameKind::kReset);
    EXPECT_TRUE(reset.accepted);
    EXPECT_TRUE(reset.reply.empty());
    EXPECT_EQ(hub.State().poweredUpAt, At(500));
    EXPECT_EQ(hub.Model().ConfigWindowEnd(), At(900));
    hub.Send(500, kGet);
    hub.Send(900, kGet);
    EXPECT_FALSE(hub.State().frames.back().accepted);

    hub.RunTo(1000);
    hub.Model().PowerCycle(At(1000));
    EXPECT_TRUE(hub.Model().ConfigWindowOpen(At(1000)));
    EXPECT_EQ(hub.Model().ConfigWindowEnd(), At(1400));
    hub.Send(1000, kGet);
    hub.RunTo(60000);
    EXPECT_EQ(hub.Writes(), (std::vector<Wire>{W(500, kFactory), W(1000, kFactory)}));
    const HubState& s = hub.State();
    ASSERT_EQ(s.frames.size(), 6u);
    EXPECT_FALSE(s.frames[0].accepted);
    EXPECT_FALSE(s.frames[1].accepted);
    EXPECT_TRUE(s.frames[3].accepted);
    EXPECT_TRUE(s.frames[5].accepted);
}

TEST(HubModelWindow, AlwaysConfigurableIgnoresIt) {
    Behaviour behaviour;
    behaviour.configWindow = milliseconds(1);
    behaviour.alwaysConfigurable = true;
    VirtualHub hub(behaviour);
    EXPECT_EQ(hub.Model().ConfigWindowEnd(), Clock::time_point::max());
    constexpr long kHour = 3600 * 1000;
    EXPECT_TRUE(hub.Model().ConfigWindowOpen(At(kHour)));
    hub.Send(kHour, kSet);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(kHour, B("OK"))});
    EXPECT_EQ(RecordBytes(hub.State().config), kSample);
}

// A restarting hub takes nothing, not even GET or another RESET, for its
// restart time after RESET; its new window opens only then.
TEST(HubModelPower, AResetHubIsSilentForItsRestartTime) {
    Behaviour behaviour;
    behaviour.restartTime = milliseconds(1000);
    VirtualHub hub(behaviour);
    hub.Send(100, kReset);
    EXPECT_TRUE(hub.State().frames.back().accepted);
    EXPECT_EQ(hub.State().poweredUpAt, At(1100));
    EXPECT_EQ(hub.Model().ConfigWindowEnd(), At(4100));
    hub.Send(600, kReset);
    EXPECT_FALSE(hub.State().frames.back().accepted);
    EXPECT_EQ(hub.State().poweredUpAt, At(1100));
    hub.Send(1099, kGet);
    EXPECT_FALSE(hub.State().frames.back().accepted);
    hub.Send(1100, kGet);
    EXPECT_TRUE(hub.State().frames.back().accepted);
    hub.RunTo(60000);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(1100, kFactory)});
}

// Until it powers up the hub takes nothing, RESET included, and answers
// nothing; its window opens at the power-up.
TEST(HubModelPower, AHubPoweredOffTakesNothingUntilItPowersUp) {
    Behaviour behaviour;
    behaviour.powerUpAfter = milliseconds(300);
    behaviour.configWindow = milliseconds(500);
    VirtualHub hub(behaviour);
    EXPECT_EQ(hub.State().poweredUpAt, At(300));
    EXPECT_EQ(hub.Model().ConfigWindowEnd(), At(800));
    hub.Send(0, kGet);
    hub.Send(100, kSet);
    hub.Send(299, kReset);
    for (const ReceivedFrame& f : hub.State().frames) {
        EXPECT_FALSE(f.accepted) << FrameKindName(f.kind);
    }
    EXPECT_FALSE(hub.Model().ConfigWindowOpen(At(299)));
    EXPECT_EQ(hub.State().poweredUpAt, At(300));  // the RESET did not power it up

    EXPECT_TRUE(hub.Model().ConfigWindowOpen(At(300)));
    hub.Send(300, kGet);
    hub.RunTo(60000);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(300, kFactory)});
    EXPECT_EQ(RecordBytes(hub.State().config), kFactory);
}

// Powered up by its own log: the n-th frame still finds it off, the next
// one on, whenever they come.
TEST(HubModelPower, AHubCanPowerUpRightAfterItsNthFrame) {
    Behaviour behaviour;
    behaviour.powerUpAfter = std::chrono::hours(1);
    behaviour.powerUpAtFrame = 2;
    VirtualHub hub(behaviour);
    hub.Send(0, kGet);
    EXPECT_FALSE(hub.Model().ConfigWindowOpen(At(0)));
    hub.Send(10, kGet);
    EXPECT_TRUE(hub.Model().ConfigWindowOpen(At(10)));
    EXPECT_EQ(hub.State().poweredUpAt, At(10));
    hub.Send(20, kGet);
    hub.RunTo(60000);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(20, kFactory)});
    const HubState& s = hub.State();
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_FALSE(s.frames[0].accepted);
    EXPECT_FALSE(s.frames[1].accepted);
    EXPECT_TRUE(s.frames[2].accepted);
}

TEST(HubModelPower, ResetDropsAnswersNotYetSent) {
    Behaviour behaviour;
    behaviour.setShape.delay = milliseconds(250);
    VirtualHub hub(behaviour);
    hub.Send(0, Concat({kSet, kReset}));  // one read: the answer is not due yet
    ASSERT_EQ(hub.State().frames.size(), 2u);
    EXPECT_EQ(hub.State().frames[0].reply, B("OK"));
    EXPECT_EQ(hub.State().outputPending, 0u);
    hub.RunTo(60000);
    EXPECT_TRUE(hub.Writes().empty());
    EXPECT_EQ(hub.State().bytesSent, 0u);
    EXPECT_EQ(RecordBytes(hub.State().config), kSample);
}

// A power cycle drops what the hub had yet to say, but a piece the line has
// taken in part is finished, as a UART finishes its byte; raw writes and the
// flood are the test's, not the hub's, and stay.
TEST(HubModelPower, APartlyWrittenPieceIsFinishedAndTheReplysRestDropped) {
    Behaviour behaviour = AlwaysOpen();
    behaviour.getShape = {milliseconds(0), {10, 10}, milliseconds(20)};
    behaviour.setShape.delay = milliseconds(5);
    HubModel hub(behaviour, kStart);
    hub.Receive(Concat({kGet, kSet}), At(0));
    hub.Advance(At(0));
    hub.Wrote(4, At(1));
    ASSERT_TRUE(hub.Write(B("xy"), At(1)));
    ASSERT_TRUE(hub.Flood(5));
    EXPECT_EQ(hub.State().outputPending, (kRecordSize - 4) + 2 + 2 + 5);

    hub.PowerCycle(At(2));
    EXPECT_EQ(hub.State().poweredUpAt, At(2));
    EXPECT_EQ(hub.State().outputPending, 6u + 2 + 5);
    EXPECT_EQ(hub.State().floodRemaining, 5u);
    Bytes line;
    for (Clock::time_point t : {At(2), At(100)}) {
        hub.Advance(t);
        while (hub.HasOutput()) {
            const std::span<const uint8_t> due = hub.Output();
            line.insert(line.end(), due.begin(), due.end());
            hub.Wrote(due.size(), t);
        }
    }
    Bytes flood;
    for (uint64_t i = 0; i < 5; ++i) {
        flood.push_back(FloodByte(i));
    }
    EXPECT_EQ(line, Concat({Slice(kFactory, 4, 10), B("xy"), flood}));
    EXPECT_EQ(hub.State().outputPending, 0u);
    EXPECT_EQ(hub.State().floodRemaining, 0u);
    EXPECT_EQ(hub.NextWake(), Clock::time_point::max());
}

// The count of accepted GETs starts again with each behaviour.
TEST(HubModelBehaviour, SettingABehaviourRestartsTheGetCount) {
    Behaviour behaviour = AlwaysOpen();
    behaviour.answerGetFrom = 2;
    VirtualHub hub(behaviour);
    hub.Send(0, kGet);
    hub.Model().SetBehaviour(behaviour);
    hub.Send(10, kGet);
    hub.Send(20, kGet);
    hub.RunTo(60000);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(20, kFactory)});
}

// ---------------------------------------------------------------------------
// Frames: how the bytes that arrive are cut, whatever the reads.

struct ExpectedFrame {
    FrameKind kind;
    Bytes bytes;
    size_t read;  // the read that completed it
};

struct ParseCase {
    const char* name;
    std::vector<Bytes> reads;  // 10 ms apart
    std::vector<ExpectedFrame> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

const ParseCase kParseCases[] = {
    {"set_in_three_reads",
     {Slice(kSet, 0, 1), Slice(kSet, 1, 51), Slice(kSet, 51, kSet.size())},
     {{FrameKind::kSet, kSet, 2}}},
    {"get_byte_by_byte", {B("G"), B("E"), B("T")}, {{FrameKind::kGet, B("GET"), 2}}},
    {"reset_split", {B("RES"), B("ET")}, {{FrameKind::kReset, B("RESET"), 1}}},
    {"frames_back_to_back",
     {Concat({B("GETRESET"), kSet, B("GET")})},
     {{FrameKind::kGet, B("GET"), 0},
      {FrameKind::kReset, B("RESET"), 0},
      {FrameKind::kSet, kSet, 0},
      {FrameKind::kGet, B("GET"), 0}}},
    {"garbage_between_frames",
     {B("xxGETyyRESETz")},
     {{FrameKind::kGarbage, B("xx"), 0},
      {FrameKind::kGet, B("GET"), 0},
      {FrameKind::kGarbage, B("yy"), 0},
      {FrameKind::kReset, B("RESET"), 0},
      {FrameKind::kGarbage, B("z"), 0}}},
    {"false_starts_resync_on_the_next_command_letter",
     {Concat({B("GEGETRERESETSESE"), kSet})},
     {{FrameKind::kGarbage, B("GE"), 0},
      {FrameKind::kGet, B("GET"), 0},
      {FrameKind::kGarbage, B("RE"), 0},
      {FrameKind::kReset, B("RESET"), 0},
      {FrameKind::kGarbage, B("SESE"), 0},
      {FrameKind::kSet, kSet, 0}}},
    {"false_start_split_across_reads",
     {B("GE"), B("xGET")},
     {{FrameKind::kGarbage, B("GEx"), 1}, {FrameKind::kGet, B("GET"), 1}}},
    {"set_without_space_is_garbage",
     {B("SETGET")},
     {{FrameKind::kGarbage, B("SET"), 0}, {FrameKind::kGet, B("GET"), 0}}},
    {"lower_case_is_garbage", {B("get")}, {{FrameKind::kGarbage, B("get"), 0}}},
    {"commands_inside_a_record_are_data",
     {SetWithBodyOf("GETRESETSET GET")},
     {{FrameKind::kSet, SetWithBodyOf("GETRESETSET GET"), 0}}},
    {"a_command_after_a_record_split_mid_frame",
     {Slice(kSet, 0, 100), Concat({Slice(kSet, 100, kSet.size()), B("GE")}), B("T")},
     {{FrameKind::kSet, kSet, 1}, {FrameKind::kGet, B("GET"), 2}}},
};

class HubModelParse : public testing::TestWithParam<ParseCase> {};

TEST_P(HubModelParse, CutsTheStreamIntoFramesStampedWhenComplete) {
    const ParseCase& c = GetParam();
    VirtualHub hub(Quiet());
    uint64_t total = 0;
    for (size_t i = 0; i < c.reads.size(); ++i) {
        hub.Send(static_cast<long>(10 * i), c.reads[i]);
        total += c.reads[i].size();
        EXPECT_EQ(hub.State().bytesReceived, total);
    }
    const HubState& s = hub.State();
    ASSERT_EQ(s.frames.size(), c.expected.size());
    ASSERT_EQ(hub.Seen().size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const ExpectedFrame& e = c.expected[i];
        EXPECT_EQ(FrameKindName(s.frames[i].kind), FrameKindName(e.kind)) << i;
        EXPECT_EQ(s.frames[i].bytes, e.bytes) << i;
        EXPECT_EQ(s.frames[i].length, e.bytes.size()) << i;
        EXPECT_EQ(s.frames[i].time, At(static_cast<long>(10 * e.read))) << i;
        // An observer is handed the frame as logged.
        EXPECT_EQ(hub.Seen()[i].kind, s.frames[i].kind) << i;
        EXPECT_EQ(hub.Seen()[i].bytes, s.frames[i].bytes) << i;
        EXPECT_EQ(hub.Seen()[i].time, s.frames[i].time) << i;
    }
    EXPECT_EQ(hub.State().bytesSent, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HubModelParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.name);
                         });

// A frame left incomplete is dropped as garbage once no byte has come for
// the timeout, so that a truncated SET cannot swallow the frames after it.
TEST(HubModelIncomplete, ATruncatedFrameGoesAsGarbageAtItsTimeoutExactly) {
    Behaviour behaviour = AlwaysOpen();
    behaviour.incompleteTimeout = milliseconds(50);
    VirtualHub hub(behaviour);
    const Bytes truncated = Slice(kSet, 0, 30);
    hub.Send(0, truncated);
    EXPECT_EQ(hub.Model().NextWake(), At(50));
    hub.RunTo(49);
    EXPECT_TRUE(hub.State().frames.empty());
    hub.RunTo(50);
    ASSERT_EQ(hub.State().frames.size(), 1u);
    const ReceivedFrame dropped = hub.State().frames[0];
    EXPECT_EQ(dropped.kind, FrameKind::kGarbage);
    EXPECT_EQ(dropped.bytes, truncated);
    EXPECT_EQ(dropped.time, At(50));
    ASSERT_EQ(hub.Seen().size(), 1u);
    EXPECT_EQ(hub.Seen()[0].bytes, truncated);
    EXPECT_EQ(hub.Model().NextWake(), Clock::time_point::max());

    hub.Send(60, kGet);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(60, kFactory)});
}

TEST(HubModelIncomplete, EachByteRestartsTheTimeout) {
    Behaviour behaviour = AlwaysOpen();
    behaviour.incompleteTimeout = milliseconds(50);
    VirtualHub hub(behaviour);
    hub.Send(0, Slice(kSet, 0, 30));
    hub.Send(40, Slice(kSet, 30, 60));
    EXPECT_EQ(hub.Model().NextWake(), At(90));
    hub.Send(89, Slice(kSet, 60, kSet.size()));
    ASSERT_EQ(hub.State().frames.size(), 1u);
    EXPECT_EQ(hub.State().frames[0].kind, FrameKind::kSet);
    EXPECT_TRUE(hub.State().frames[0].accepted);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(89, B("OK"))});
}

TEST(HubModelIncomplete, NoTimeoutWaitsForEver) {
    Behaviour behaviour = AlwaysOpen();
    behaviour.incompleteTimeout = milliseconds(0);
    VirtualHub hub(behaviour);
    hub.Send(0, Slice(kSet, 0, 30));
    EXPECT_EQ(hub.Model().NextWake(), Clock::time_point::max());
    constexpr long kHour = 3600 * 1000;
    hub.RunTo(kHour);
    EXPECT_TRUE(hub.State().frames.empty());
    hub.Send(kHour, Slice(kSet, 30, kSet.size()));
    ASSERT_EQ(hub.State().frames.size(), 1u);
    EXPECT_EQ(hub.State().frames[0].bytes, kSet);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(kHour, B("OK"))});
}

// ---------------------------------------------------------------------------
// The log: bounded, whatever the line brings.

// A long run, or a line flooded with junk, must not grow the simulator: the
// log keeps the latest frames and writes, and counts every one.
TEST(HubModelLog, KeepsTheLatestFramesAndCountsEveryOne) {
    VirtualHub hub(Quiet());
    Bytes gets;
    for (size_t i = 0; i < kFramesKept; ++i) {
        gets.insert(gets.end(), kGet.begin(), kGet.end());
    }
    hub.Send(0, kReset);
    hub.Send(1, gets);
    hub.Send(2, kSet);
    const uint64_t total = kFramesKept + 2;

    const HubState& s = hub.State();
    EXPECT_EQ(s.framesReceived, total);
    auto of = [&s](FrameKind kind) { return s.framesOfKind[static_cast<size_t>(kind)]; };
    EXPECT_EQ(of(FrameKind::kReset), 1u);
    EXPECT_EQ(of(FrameKind::kGet), kFramesKept);
    EXPECT_EQ(of(FrameKind::kSet), 1u);
    EXPECT_EQ(of(FrameKind::kGarbage), 0u);
    ASSERT_EQ(s.frames.size(), kFramesKept);
    // The RESET and the first GET made room for the last GET and the SET.
    EXPECT_TRUE(std::all_of(s.frames.begin(), s.frames.end() - 1,
                            [](const ReceivedFrame& f) { return f.kind == FrameKind::kGet; }));
    EXPECT_EQ(s.frames.back().bytes, kSet);
    EXPECT_EQ(s.frames.back().length, kSet.size());
}

TEST(HubModelLog, KeepsTheLatestWritesAndCountsEveryByte) {
    VirtualHub hub;
    constexpr size_t kWrites = kChunksKept + 10;
    for (size_t i = 0; i < kWrites; ++i) {
        ASSERT_TRUE(hub.Model().Write(Bytes{static_cast<uint8_t>(i)}, hub.Now()));
    }
    hub.RunTo(1);
    EXPECT_EQ(hub.Writes().size(), kWrites);
    const HubState& s = hub.State();
    EXPECT_EQ(s.bytesSent, kWrites);
    EXPECT_EQ(s.outputPending, 0u);
    ASSERT_EQ(s.sent.size(), kChunksKept);
    EXPECT_EQ(s.sent.front().bytes, Bytes{static_cast<uint8_t>(kWrites - kChunksKept)});
    EXPECT_EQ(s.sent.back().bytes, Bytes{static_cast<uint8_t>(kWrites - 1)});
}

// Garbage is logged by the start of each run and counted whole, however
// the reads cut it: one run per read here, as junk holds no command letter.
TEST(HubModelLog, GarbageIsKeptByItsStartAndCountedWhole) {
    const Bytes junk = Junk(20000);
    const std::vector<std::vector<size_t>> cuts = {
        {20000},
        {kGarbageBytesKept, kGarbageBytesKept + 1, kGarbageBytesKept - 1},
        {1, 4096, 4096, 4096, 4096},
    };
    for (std::vector<size_t> reads : cuts) {
        SCOPED_TRACE(testing::PrintToString(reads));
        const size_t cut = std::accumulate(reads.begin(), reads.end(), size_t{0});
        if (cut < junk.size()) {
            reads.push_back(junk.size() - cut);
        }
        VirtualHub hub(AlwaysOpen());
        size_t offset = 0;
        long ms = 0;
        for (size_t read : reads) {
            hub.Send(ms++, Slice(junk, offset, offset + read));
            offset += read;
        }
        hub.Send(ms, kGet);
        EXPECT_EQ(hub.Line(), kFactory);

        const HubState& s = hub.State();
        ASSERT_EQ(s.frames.size(), reads.size() + 1);
        EXPECT_EQ(s.frames.back().kind, FrameKind::kGet);
        EXPECT_EQ(s.framesOfKind[static_cast<size_t>(FrameKind::kGarbage)], reads.size());
        size_t at = 0;
        for (size_t i = 0; i < reads.size(); ++i) {
            const ReceivedFrame& f = s.frames[i];
            ASSERT_EQ(f.kind, FrameKind::kGarbage);
            EXPECT_EQ(f.length, reads[i]);
            const size_t kept = std::min(reads[i], kGarbageBytesKept);
            EXPECT_EQ(f.bytes, Slice(junk, at, at + kept)) << "at " << at;
            at += reads[i];
        }
    }
}

// ---------------------------------------------------------------------------
// Plug and line.

// The frame that makes the hub vanish is logged, not acted on, and nothing
// after it arrives.
TEST(HubModelPlug, VanishOnAFrameKindGoesAtTheFirstSuchFrameUnanswered) {
    Behaviour behaviour;
    behaviour.vanishOn = FrameKind::kSet;
    behaviour.getShape.delay = milliseconds(10);
    VirtualHub hub(behaviour);
    hub.Send(0, kGet);
    // A GET whose answer is not due yet, the SET, and what never arrives.
    hub.Send(20, Concat({kGet, kSet, kGet, Slice(kSet, 0, 10)}));
    const HubState& s = hub.State();
    EXPECT_FALSE(s.masterOpen);
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_TRUE(s.frames[1].accepted);
    EXPECT_EQ(s.frames[2].kind, FrameKind::kSet);
    EXPECT_FALSE(s.frames[2].accepted);
    EXPECT_EQ(hub.Seen().size(), 3u);
    EXPECT_EQ(RecordBytes(s.config), kFactory);
    EXPECT_EQ(s.bytesReceived, 2 * kGet.size() + kSet.size() + kGet.size() + 10);
    EXPECT_EQ(s.failure, "");

    EXPECT_FALSE(hub.Model().Write(B("OK"), At(21)));
    EXPECT_FALSE(hub.Model().Flood(10));
    hub.Send(21, kGet);  // a gone line brings nothing
    EXPECT_EQ(s.bytesReceived, 2 * kGet.size() + kSet.size() + kGet.size() + 10);
    hub.RunTo(60000);
    EXPECT_EQ(hub.Writes(), std::vector<Wire>{W(10, kFactory)});
    EXPECT_EQ(s.framesReceived, 3u);
    EXPECT_EQ(s.outputPending, 0u);
}

TEST(HubModelPlug, UnplugAndFailureDropEverythingNotYetWritten) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "unplugged");
        Behaviour behaviour = AlwaysOpen();
        behaviour.setShape.delay = milliseconds(100);
        behaviour.incompleteTimeout = milliseconds(50);
        HubModel hub(behaviour, kStart);
        hub.Receive(Concat({kSet, B("GE")}), At(0));
        ASSERT_TRUE(hub.Write(B("raw"), At(0)));
        ASSERT_TRUE(hub.Flood(100000));
        hub.Advance(At(0));
        hub.Wrote(1, At(0));
        if (fail) {
            hub.Fail("the line broke");
            hub.Fail("and again");
        } else {
            hub.Unplug();
        }
        const HubState& s = hub.State();
        EXPECT_FALSE(s.masterOpen);
        EXPECT_EQ(s.failure, fail ? "the line broke" : "");
        EXPECT_FALSE(hub.HasOutput());
        EXPECT_EQ(s.outputPending, 0u);
        EXPECT_EQ(s.floodRemaining, 0u);
        EXPECT_EQ(hub.NextWake(), Clock::time_point::max());
        EXPECT_TRUE(hub.Advance(At(1000)).empty()) << "the incomplete GET went with the line";
        EXPECT_FALSE(hub.Write(B("x"), At(1000)));
        EXPECT_EQ(s.bytesSent, 1u);
    }
}

// The flood: the pattern, a chunk at a time, behind whatever is due and
// overtaken by what becomes due; counted, never logged.
TEST(HubModelFlood, DeliversThePatternBehindWhatIsDue) {
    VirtualHub hub(AlwaysOpen());
    ASSERT_TRUE(hub.Model().Write(Bytes{0x00}, At(0)));
    constexpr uint64_t kCount = 10000;
    ASSERT_TRUE(hub.Model().Flood(kCount));
    EXPECT_EQ(hub.State().floodRemaining, kCount);
    EXPECT_EQ(hub.State().outputPending, kCount + 1);
    hub.RunTo(0);
    ASSERT_GE(hub.Writes().size(), 2u);
    EXPECT_EQ(hub.Writes()[0], W(0, Bytes{0x00}));
    uint32_t hash = kFnvOffset;
    for (size_t i = 1; i < hub.Writes().size(); ++i) {
        EXPECT_LE(hub.Writes()[i].bytes.size(), 4096u) << i;
        hash = Fnv1a(hub.Writes()[i].bytes, hash);
    }
    EXPECT_EQ(hash, FloodChecksum(kCount));
    EXPECT_EQ(hub.Line().size(), kCount + 1);
    EXPECT_EQ(hub.State().bytesSent, kCount + 1);
    EXPECT_EQ(hub.State().floodRemaining, 0u);
    EXPECT_EQ(hub.State().outputPending, 0u);
    EXPECT_EQ(hub.State().sent.size(), 1u);  // the flood is counted, not logged

    // A later flood goes on with the pattern.
    ASSERT_TRUE(hub.Model().Flood(3));
    hub.RunTo(1);
    EXPECT_EQ(hub.Writes().back().bytes,
              (Bytes{FloodByte(kCount), FloodByte(kCount + 1), FloodByte(kCount + 2)}));
}

TEST(HubModelFlood, AReplyOvertakesTheRestOfAFlood) {
    HubModel hub(AlwaysOpen(), kStart);
    ASSERT_TRUE(hub.Flood(10000));
    hub.Advance(At(0));
    const size_t chunk = hub.Output().size();
    hub.Wrote(chunk, At(0));
    hub.Receive(kGet, At(1));
    hub.Advance(At(1));
    ASSERT_TRUE(hub.HasOutput());
    EXPECT_EQ(Bytes(hub.Output().begin(), hub.Output().end()), kFactory);
    hub.Wrote(kRecordSize, At(1));
    ASSERT_TRUE(hub.HasOutput());
    EXPECT_EQ(hub.Output()[0], FloodByte(chunk));
    EXPECT_EQ(hub.State().floodRemaining, 10000 - chunk);
}

}  // namespace
}  // namespace marovel::hubsim
