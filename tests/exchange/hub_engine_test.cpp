// The hub engine on its own, with a virtual clock and scripted replies: each
// case is the events a driver hands it, in order, and the actions each must
// return. The window's Set and Read as the end-to-end tests run them, and
// marovel-cli's requests and polling with the hub behaviours of its tests:
// replies whole, split, stitched from two, late, garbled, missing, a port
// that goes, a stop; and the station's rule for telling units apart.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/record_codec.h"
#include "exchange/hub_engine.h"
#include "exchange/unit_watch.h"

namespace marovel {

void PrintTo(const Action& action, std::ostream* os) {
    *os << ActionText(action);
}

namespace {

using std::chrono::milliseconds;
using Instant = HubEngine::Instant;

// Builds a point on the virtual clock: milliseconds counted from a default Instant. No real clock
// is read and nothing sleeps, so a case can demand an exact wake time, such as At(400) for a
// request made at At(0).
Instant At(int64_t ms) {
    return Instant{} + milliseconds(ms);
}

// Copies by the string's length, not up to a terminator, so zero bytes inside a record text
// survive the conversion.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The record starts zeroed and the same fields are filled in each time, so two records built here
// differ in their forward interval alone. That one difference is enough for the byte comparisons
// below to tell them apart.
HubConfigRecord FactoryLike(uint8_t forwardInterval) {
    HubConfigRecord record{};
    for (int p = 0; p < kPortCount; ++p) {
        PortAt(record, p).baudIndex = 3;
    }
    Put16(record.forwardInterval, forwardInterval);
    Put16(record.frameTimeout, 20);
    Put16(record.slaveTimeout, 200);
    return record;
}

// Holds the raw record in a string so that cases can cut and extend it with substr and +. Zero
// bytes are kept, because the string is built from a range: substr(0, 60) and substr(60) give 60
// and 44 bytes of the 104.
std::string RecordText(const HubConfigRecord& record) {
    const auto bytes = RecordBytes(record);
    return {bytes.begin(), bytes.end()};
}

// Copies the frame's object representation, sizeof frame bytes from its address. This yields what
// goes on the wire only as long as SetFrame is a flat struct that holds its data in itself, with
// no pointers or containers.
std::vector<uint8_t> SetFrameBytes(const HubConfigRecord& record) {
    const SetFrame frame = MakeSetFrame(record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    return {bytes, bytes + sizeof frame};
}

// The window's Set sends kRecord, while its Reads are answered with kOther, so an engine that
// applied what it had last sent would be noticed. These two stand above the constants derived from
// them, because namespace-scope objects in one file are initialised from top to bottom.
const HubConfigRecord kRecord = FactoryLike(10);
const HubConfigRecord kOther = FactoryLike(77);

// --- The window's exchanges -------------------------------------------------------

// One event the window hands its engine.
struct WindowEvent {
    // The kind decides which of the two fields below is read; for the other kinds they keep their
    // defaults and are ignored.
    enum class What { kSet, kRead, kTick, kOpened, kNotOpened, kBytes, kYes, kNo } what;
    uintptr_t timer = 0;  // kTick
    std::string bytes;    // kBytes
};

// The braces fill WindowEvent by position, so the order of its fields must stay in step with this
// return.
WindowEvent Event(WindowEvent::What what, uintptr_t timer = 0, std::string bytes = {}) {
    return {what, timer, std::move(bytes)};
}

WindowEvent PressSet() {
    return Event(WindowEvent::What::kSet);
}
WindowEvent PressRead() {
    return Event(WindowEvent::What::kRead);
}
WindowEvent Tick(uintptr_t timer) {
    return Event(WindowEvent::What::kTick, timer);
}
WindowEvent Opened() {
    return Event(WindowEvent::What::kOpened);
}
WindowEvent NotOpened() {
    return Event(WindowEvent::What::kNotOpened);
}
WindowEvent Received(std::string bytes) {
    return Event(WindowEvent::What::kBytes, 0, std::move(bytes));
}
WindowEvent Yes() {
    return Event(WindowEvent::What::kYes);
}
WindowEvent No() {
    return Event(WindowEvent::What::kNo);
}

// The expected list is complete and ordered: an empty one demands that the event causes no action
// at all, and the right actions in another order fail the step.
struct WindowStep {
    WindowEvent event;
    Actions expected;
};

// Turns one scripted event into the matching engine call and returns the actions unchanged. The
// switch has no default, so a compiler that warns about unhandled enumerators will point here when
// a kind is added.
Actions Hand(HubEngine& engine, const WindowEvent& event) {
    using What = WindowEvent::What;
    switch (event.what) {
        case What::kSet:
            // A Set event carries no record of its own; it sends kRecord, which is why the
            // expected frame can be a constant.
            return engine.StartSet(MakeSetFrame(kRecord));
        case What::kRead:
            return engine.StartRead();
        case What::kTick:
            return engine.OnTimer(event.timer);
        case What::kOpened:
            return engine.OnOpened(true);
        case What::kNotOpened:
            return engine.OnOpened(false);
        case What::kBytes: {
            const std::vector<uint8_t> bytes = Bytes(event.bytes);
            return engine.OnBytes(bytes);
        }
        case What::kYes:
            return engine.OnRestartAnswer(true);
        case What::kNo:
            return engine.OnRestartAnswer(false);
    }
    return {};
}

// One engine lives through all steps, so state left by one event, or by a finished exchange, is
// seen by the next. Mismatches do not stop the run; after a first failure the later ones may
// merely follow from it, so read the lowest event number first.
void RunWindowCase(const char* name, const std::vector<WindowStep>& steps) {
    SCOPED_TRACE(name);
    HubEngine engine(ReplyRule::kSinceExchangeStart);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(Hand(engine, steps[i].event), steps[i].expected) << "event " << i;
    }
}

// Declared as Action rather than as their own types, so that they can be listed and compared
// directly in the expected lists.
const Action kClose = ClosePort{};
const Action kOpen = OpenPort{};
const Action kAsk = AskRestart{};
// The flag tells whether the idle controls are enabled: false goes out with the press, true as the
// last action of an ending.
const Action kBusy = EnableIdleControls{false};
const Action kIdle = EnableIdleControls{true};
// Must be built from the record that Hand passes to StartSet, or no Set case can match.
const Action kSendSet = SendFrame{SetFrameBytes(kRecord)};
const Action kSendGet = SendFrame{Bytes("GET")};
const Action kSendReset = SendFrame{Bytes("RESET")};

Action Start(uintptr_t timer, milliseconds period) {
    return StartTimer{timer, period};
}
Action Stop(uintptr_t timer) {
    return StopTimer{timer};
}
Action Notify(Notice notice) {
    return ShowNotice{notice};
}
// Compares the whole record, byte for byte, not just the fields that FactoryLike sets.
Action Apply(const HubConfigRecord& record) {
    return ApplyRecord{RecordBytes(record)};
}

// The timer's id tells the engine which exchange a tick belongs to. An exchange keeps its id to
// the end, also when a Set's timer is started again for the restart.
constexpr uintptr_t kSet = ID_TIMER_SET;
constexpr uintptr_t kGet = ID_TIMER_GET;

// The first ticks of either exchange: close a link left open, open the port.
std::vector<WindowStep> Opening(uintptr_t timer) {
    // Each tick makes one move. The port is opened a tick after the close, and the result of
    // opening causes no action by itself: the frame goes out with the tick that follows these
    // three steps.
    return {{Tick(timer), {kClose}}, {Tick(timer), {kOpen}}, {Opened(), {}}};
}

// Copies the steps out of its parts, so a fragment such as press or failed can serve in several
// cases, or twice in one.
std::vector<WindowStep> Join(std::vector<std::vector<WindowStep>> parts) {
    std::vector<WindowStep> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The timer drives the whole Set: two ticks to close and open, one to send, one to check the
// reply. Received bytes cause no action on arrival; they are judged by the check tick. The timer
// is stopped before the restart question is asked and runs again, with the restart period, once
// either answer is given.
TEST(HubEngineWindow, SetSendsTheFrameOnceAndAsksOnlyAfterExactlyOk) {
    const std::vector<WindowStep> press = {{PressSet(), {Start(kSet, kTickPeriod), kBusy}}};
    // The check comes a single tick after the send, and a failed one ends the exchange without
    // sending the frame again. The controls are enabled last, after the notice, so they stay
    // disabled while it is shown.
    const std::vector<WindowStep> failed = {
        {Tick(kSet), {kClose, Stop(kSet), Notify(Notice::kSetFailed), kIdle}}};
    // After Yes the timer needs two ticks: the first sends RESET, and the second closes the port,
    // stops the timer and reports. No reply to RESET is awaited.
    RunWindowCase(
        "OK, restart",
        Join({press,
              Opening(kSet),
              {{Tick(kSet), {kSendSet}},
               {Received("OK"), {}},
               {Tick(kSet), {Stop(kSet), kAsk}},
               {Yes(), {Start(kSet, kRestartTickPeriod)}},
               {Tick(kSet), {kSendReset}},
               {Tick(kSet), {kClose, Stop(kSet), Notify(Notice::kRestartDone), kIdle}}}}));
    // The two deliveries are joined before the check, so O and K apart count as OK. After No, the
    // one remaining tick stops the timer and frees the controls, with neither a close nor a
    // notice.
    RunWindowCase("OK, restart declined: the link stays open",
                  Join({press,
                        Opening(kSet),
                        {{Tick(kSet), {kSendSet}},
                         {Received("O"), {}},
                         {Received("K"), {}},
                         {Tick(kSet), {Stop(kSet), kAsk}},
                         {No(), {Start(kSet, kRestartTickPeriod)}},
                         {Tick(kSet), {Stop(kSet), kIdle}}}}));
    RunWindowCase("silent", Join({press, Opening(kSet), {{Tick(kSet), {kSendSet}}}, failed}));
    // The reply must equal OK, not merely begin with it: here it is four bytes long, and the Set
    // fails as if unanswered.
    RunWindowCase(
        "OK and a line end",
        Join({press, Opening(kSet), {{Tick(kSet), {kSendSet}}, {Received("OK\r\n"), {}}}, failed}));
    RunWindowCase(
        "two other bytes",
        Join({press, Opening(kSet), {{Tick(kSet), {kSendSet}}, {Received("NO"), {}}}, failed}));
    // Under this engine's reply rule the reply counts from the press, not from the send. The x
    // therefore stands before the answer, the reply reads xOK, and the check fails.
    RunWindowCase("a stray byte before the frame",
                  Join({press,
                        Opening(kSet),
                        {{Received("x"), {}}, {Tick(kSet), {kSendSet}}, {Received("OK"), {}}},
                        failed}));
    // A failed opening ends the exchange in the answer to OnOpened, without waiting for a tick.
    // There is no close, since nothing was opened. The second press shows that the step counter
    // has gone back: its first tick closes instead of sending.
    RunWindowCase("the port cannot be opened",
                  Join({press,
                        {{Tick(kSet), {kClose}},
                         {Tick(kSet), {kOpen}},
                         {NotOpened(), {Stop(kSet), Notify(Notice::kOpenFailed), kIdle}}},
                        // Pressed again: from the first step.
                        press,
                        {{Tick(kSet), {kClose}}}}));
}

// A Read alternates between a tick that sends GET and a tick that checks for a record. The record
// itself is applied as soon as its last byte arrives, independent of the ticks; the ticks only
// decide when the exchange ends.
TEST(HubEngineWindow, ReadAsksUntilARecordHasComeAtMostTwentyTimes) {
    const std::vector<WindowStep> press = {{PressRead(), {Start(kGet, kTickPeriod), kBusy}}};
    // One fruitless round: the send, then a check that finds nothing and returns no action,
    // leaving the next tick to send again.
    const std::vector<WindowStep> unanswered = {{Tick(kGet), {kSendGet}}, {Tick(kGet), {}}};
    // Success takes two ticks: the check sees the record and moves on silently, and the tick after
    // it closes and reports. A failure is different: the check of the last GET reports it at once.
    const std::vector<WindowStep> success = {
        {Tick(kGet), {}}, {Tick(kGet), {kClose, Stop(kGet), Notify(Notice::kReadDone), kIdle}}};
    RunWindowCase("answered at once",
                  Join({press,
                        Opening(kGet),
                        {{Tick(kGet), {kSendGet}}, {Received(RecordText(kOther)), {Apply(kOther)}}},
                        success}));
    // 60 bytes cause nothing; the other 44 bring the reply to 104, and the record is applied with
    // that second delivery.
    RunWindowCase("a record in two pieces",
                  Join({press,
                        Opening(kGet),
                        {{Tick(kGet), {kSendGet}},
                         {Received(RecordText(kOther).substr(0, 60)), {}},
                         {Received(RecordText(kOther).substr(60)), {Apply(kOther)}}},
                        success}));
    std::vector<std::vector<WindowStep>> fifth = {press, Opening(kGet)};
    // Four fruitless rounds, k from 1 to 4, so that the GET added below is the fifth.
    for (int k = 1; k < 5; ++k) {
        fifth.push_back(unanswered);
    }
    fifth.push_back({{Tick(kGet), {kSendGet}}, {Received(RecordText(kOther)), {Apply(kOther)}}});
    fifth.push_back(success);
    RunWindowCase("answered from the fifth GET", Join(fifth));

    std::vector<std::vector<WindowStep>> silent = {press, Opening(kGet)};
    // One round fewer than the limit: 19 pass without a word, and the 20th GET, added below, has
    // the check that gives up.
    for (uint32_t k = 1; k < kMaxGetSends; ++k) {
        silent.push_back(unanswered);
    }
    silent.push_back({{Tick(kGet), {kSendGet}},
                      {Tick(kGet), {kClose, Stop(kGet), Notify(Notice::kReadFailed), kIdle}}});
    RunWindowCase("silent: 20 GETs, then the failure", Join(silent));

    // The record completes after its check has failed: it is shown at once,
    // and the next tick sends no GET, so that the check after reports it.
    RunWindowCase("a record after its check",
                  Join({press,
                        Opening(kGet),
                        unanswered,
                        {{Received(RecordText(kOther)), {Apply(kOther)}}, {Tick(kGet), {}}},
                        success}));

    // Past 104 without meeting it: no record for the rest of the exchange.
    std::vector<std::vector<WindowStep>> partial = {
        press,
        Opening(kGet),
        {{Tick(kGet), {kSendGet}}, {Received(std::string(50, 'p')), {}}, {Tick(kGet), {}}},
        {{Tick(kGet), {kSendGet}}, {Received(RecordText(kOther)), {}}, {Tick(kGet), {}}}};
    // Starts at 3 because the two rounds above have already sent a GET each. Rounds 3 to 19
    // follow, and the closing one makes 20. The 50 stray bytes and the whole record add up to 154.
    for (uint32_t k = 3; k < kMaxGetSends; ++k) {
        partial.push_back(unanswered);
    }
    partial.push_back({{Tick(kGet), {kSendGet}},
                       {Tick(kGet), {kClose, Stop(kGet), Notify(Notice::kReadFailed), kIdle}}});
    RunWindowCase("a partial answer, then a whole one", Join(partial));
}

// The engine keeps the kind of its last exchange and what it has received after the timer has
// stopped. These cases run one engine past an ending, or before a first press, to fix what such
// leftovers may and may not do.
TEST(HubEngineWindow, BytesAreInterpretedUnderTheLastExchangeAlsoAfterItsEnd) {
    RunWindowCase("before any exchange, nothing is awaited",
                  {{Received(RecordText(kOther)), {}}, {Received("OK"), {}}});
    // A Set's flag outlives it; the next Set lowers it with its send, so a
    // silent hub fails the check.
    RunWindowCase("the flag of the Set before",
                  Join({{{PressSet(), {Start(kSet, kTickPeriod), kBusy}}},
                        Opening(kSet),
                        {{Tick(kSet), {kSendSet}},
                         {Received("OK"), {}},
                         {Tick(kSet), {Stop(kSet), kAsk}},
                         {No(), {Start(kSet, kRestartTickPeriod)}},
                         {Tick(kSet), {Stop(kSet), kIdle}},
                         {PressSet(), {Start(kSet, kTickPeriod), kBusy}}},
                        Opening(kSet),
                        {{Tick(kSet), {kSendSet}},
                         {Tick(kSet), {kClose, Stop(kSet), Notify(Notice::kSetFailed), kIdle}}}}));
    // After a Read has ended, a delivery of exactly 104 bytes fills the form.
    std::vector<std::vector<WindowStep>> ended = {
        {{PressRead(), {Start(kGet, kTickPeriod), kBusy}}}, Opening(kGet)};
    // All 20 GETs stay without a single byte, so the reply is still empty when the Read fails.
    // That is why the late delivery brings it to exactly 104 and is applied; with earlier bytes in
    // it, it would overshoot.
    for (uint32_t k = 1; k < kMaxGetSends; ++k) {
        ended.push_back({{Tick(kGet), {kSendGet}}, {Tick(kGet), {}}});
    }
    ended.push_back({{Tick(kGet), {kSendGet}},
                     {Tick(kGet), {kClose, Stop(kGet), Notify(Notice::kReadFailed), kIdle}},
                     {Received(RecordText(kOther)), {Apply(kOther)}}});
    RunWindowCase("a record after the Read has failed", Join(ended));
    // Ticks of a timer that no exchange uses do nothing.
    RunWindowCase("another timer", {{Tick(7), {}}});
}

// The limit keeps the oldest bytes and drops what comes after them. It counts over the whole
// exchange, not per delivery, and a new start clears it.
TEST(HubEngineWindow, TheReplyKeepsAtMost2047BytesSinceTheExchangeStarted) {
    HubEngine engine(ReplyRule::kSinceExchangeStart);
    engine.StartRead();
    // One byte more than fits: the delivery is cut to 2047 rather than refused.
    engine.OnBytes(Bytes(std::string(2048, 'a')));
    EXPECT_EQ(engine.ExchangeBytes().size(), 2047u);
    engine.OnBytes(Bytes("bbb"));
    EXPECT_EQ(engine.ExchangeBytes().size(), 2047u);
    // The last byte is still an a, so the later bbb was dropped and did not push out older bytes.
    EXPECT_EQ(engine.ExchangeBytes().back(), 'a');
    engine.StartRead();  // a new exchange starts empty
    EXPECT_TRUE(engine.ExchangeBytes().empty());
    // The 2000 b's take indices 0 to 1999 and leave room for 47 more. Of the 100 c's the first 47
    // are kept, at indices 2000 to 2046, so a delivery that crosses the limit is taken in part.
    engine.OnBytes(Bytes(std::string(2000, 'b')));
    engine.OnBytes(Bytes(std::string(100, 'c')));
    ASSERT_EQ(engine.ExchangeBytes().size(), 2047u);
    EXPECT_EQ(engine.ExchangeBytes()[1999], 'b');
    EXPECT_EQ(engine.ExchangeBytes()[2046], 'c');
}

// --- marovel-cli's requests ------------------------------------------------------

// One event the blocking driver hands its engine, at a virtual time.
struct LineEvent {
    enum class What {
        kGet,
        kSet,
        kReset,
        kListen,
        kPollSlot,
        kAwait,
        kSent,
        kRefused,
        kBytes,
        kWake,
        kStop,
        kPortGoes,
    } what;
    // Ignored for kSent, kRefused, kStop and kPortGoes, whose handling takes no time. The engine
    // therefore measures a request's period from the moment it was made, not from the report that
    // it was sent.
    int64_t at = 0;
    std::string bytes;     // kBytes
    int64_t until = 0;     // kListen: its end; kPollSlot, kAwait: the slot, the start
    int64_t deadline = 0;  // kAwait
};

// Three of the parameters have the same type, so swapping two of them compiles without complaint.
// The named builders below exist for each kind of event; cases should use those instead.
LineEvent Line(LineEvent::What what, int64_t at = 0, std::string bytes = {}, int64_t until = 0,
               int64_t deadline = 0) {
    return {what, at, std::move(bytes), until, deadline};
}

LineEvent Get(int64_t at) {
    return Line(LineEvent::What::kGet, at);
}
LineEvent Set(int64_t at) {
    return Line(LineEvent::What::kSet, at);
}
LineEvent Reset(int64_t at) {
    return Line(LineEvent::What::kReset, at);
}
LineEvent Listen(int64_t at, int64_t until) {
    return Line(LineEvent::What::kListen, at, {}, until);
}
// The slot is passed twice, as the planned slot and as the current time: the poll happens exactly
// on time.
LineEvent Slot(int64_t slot) {
    return Line(LineEvent::What::kPollSlot, slot, {}, slot);
}
// As with a slot, the start also serves as the current time, so the first GET is due immediately.
LineEvent Await(int64_t start, int64_t deadline) {
    return Line(LineEvent::What::kAwait, start, {}, start, deadline);
}
LineEvent Sent() {
    return Line(LineEvent::What::kSent);
}
LineEvent Refused() {
    return Line(LineEvent::What::kRefused);
}
// Arriving bytes are expected to return no action. The result comes from the Wake that a case puts
// after them, usually at the same time, standing for a driver that wakes when data is there.
LineEvent Arrive(int64_t at, std::string bytes) {
    return Line(LineEvent::What::kBytes, at, std::move(bytes));
}
LineEvent Wake(int64_t at) {
    return Line(LineEvent::What::kWake, at);
}
LineEvent StopNow() {
    return Line(LineEvent::What::kStop);
}
LineEvent PortGoes() {
    return Line(LineEvent::What::kPortGoes);
}

// What a Done or Unanswered must carry.
struct Judged {
    // The defaults describe an undisturbed reply: no bytes, no flaw, in time, on a clean line. A
    // case thus writes out only as far as its last deviation, as in kSilent alone.
    HubAnswer answer;
    size_t bytes = 0;
    ReplyFlaw flaw = ReplyFlaw::kNone;
    bool late = false;
    bool cleanLine = true;
};

// An expected action: exactly this one, or a Done / Unanswered judged so.
struct Expected {
    // If an action is set, the other two fields are not looked at. Otherwise done chooses between
    // a Done and an Unanswered, and judged is held against the reply it carries.
    std::optional<Action> action;
    bool done = false;
    Judged judged{HubAnswer::kSilent};
};

Expected Is(Action action) {
    return {std::move(action)};
}
Expected DoneWith(Judged judged) {
    return {std::nullopt, true, judged};
}
Expected UnansweredWith(Judged judged) {
    return {std::nullopt, false, judged};
}
Expected WakeAtMs(int64_t ms) {
    return Is(WakeAt{At(ms)});
}

struct LineStep {
    LineEvent event;
    std::vector<Expected> expected;
};

// Joins an engine under the per-request rule with a port that can disappear. The engine learns
// about the port only by asking through its callback.
class CommandLineEngine {
public:
    Actions Hand(const LineEvent& event) {
        using What = LineEvent::What;
        switch (event.what) {
            case What::kGet:
                return m_engine.Get(At(event.at));
            case What::kSet:
                // Sends kOther, where the window's Set sends kRecord; kSetOut below has to match.
                return m_engine.Set(kOther, At(event.at));
            case What::kReset:
                return m_engine.Reset(At(event.at));
            case What::kListen:
                return m_engine.Listen(At(event.at), At(event.until));
            case What::kPollSlot:
                // The slot goes first and the current time last; AwaitRecord has the same order,
                // with the deadline between them.
                return m_engine.PollSlot(At(event.until), At(event.at));
            case What::kAwait:
                return m_engine.AwaitRecord(At(event.until), At(event.deadline), At(event.at));
            case What::kSent:
                return m_engine.OnSent(true);
            case What::kRefused:
                return m_engine.OnSent(false);
            case What::kBytes: {
                const std::vector<uint8_t> bytes = Bytes(event.bytes);
                return m_engine.OnBytes(bytes, At(event.at));
            }
            case What::kWake:
                return m_engine.OnWake(At(event.at));
            case What::kStop:
                return m_engine.OnStop();
            case What::kPortGoes:
                // No engine call is made. The loss shows up at the next event on which the engine
                // asks, for example a wake after a silent period, which then yields kPortGone
                // instead of kSilent.
                m_portPresent = false;
                return {};
        }
        return {};
    }
    const HubEngine& Engine() const { return m_engine; }

private:
    // Declared before the engine, so it has its value before the engine that can read it is
    // constructed.
    bool m_portPresent = true;
    // The callback holds this object's address. A copied or moved CommandLineEngine would keep
    // asking the old object, so an instance has to stay where it was created.
    HubEngine m_engine{ReplyRule::kPerRequest, [this] { return m_portPresent; }};
};

// Compares the number of bytes, not their content. It uses expectations throughout, so one failure
// shows all the fields that differ.
void ExpectJudged(const HubReply& reply, const Judged& judged) {
    EXPECT_EQ(reply.answer, judged.answer);
    EXPECT_EQ(reply.bytes.size(), judged.bytes);
    EXPECT_EQ(reply.flaw, judged.flaw);
    EXPECT_EQ(reply.late, judged.late);
    EXPECT_EQ(reply.cleanLine, judged.cleanLine);
}

void ExpectActions(const Actions& actions, const std::vector<Expected>& expected) {
    // The sizes must agree before the loop, which indexes both lists with one counter. The lambda
    // runs only on failure and lists the actions actually returned. An assertion leaves this
    // function alone: the caller goes on with the next event.
    ASSERT_EQ(actions.size(), expected.size()) << [&] {
        std::string all;
        for (const Action& a : actions) {
            all += "\n  " + ActionText(a);
        }
        return all;
    }();
    for (size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE("action " + std::to_string(i) + ": " + ActionText(actions[i]));
        if (expected[i].action) {
            EXPECT_EQ(actions[i], *expected[i].action);
        } else if (expected[i].done) {
            const auto* done = std::get_if<Done>(&actions[i]);
            // Stops here when the action is of another kind, since the next statement dereferences
            // the pointer.
            ASSERT_NE(done, nullptr);
            ExpectJudged(done->reply, expected[i].judged);
        } else {
            const auto* unanswered = std::get_if<Unanswered>(&actions[i]);
            ASSERT_NE(unanswered, nullptr);
            ExpectJudged(unanswered->reply, expected[i].judged);
        }
    }
}

struct LineCase {
    // Without a third argument the state of the line is not checked at the end of the case.
    LineCase(const char* caseName, std::vector<LineStep> caseSteps,
             std::optional<bool> clean = std::nullopt)
        : name(caseName), steps(std::move(caseSteps)), cleanAfter(clean) {}

    const char* name;
    std::vector<LineStep> steps;
    std::optional<bool> cleanAfter;  // the line once the case is over
};

// Each case gets a new engine, which starts with a clean line and a present port. Events within a
// case share it, so their order matters.
void RunLineCases(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineEngine engine;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            ExpectActions(engine.Hand(c.steps[i].event), c.steps[i].expected);
        }
        if (c.cleanAfter) {
            EXPECT_EQ(engine.Engine().LineClean(), *c.cleanAfter);
        }
    }
}

// Derived from kRecord, which must already be initialised; it stands higher up in this file.
const std::string kRecordBytes = RecordText(kRecord);
const Expected kGetOut = Is(SendFrame{Bytes("GET")});
const Expected kSetOut = Is(SendFrame{SetFrameBytes(kOther)});
const Expected kResetOut = Is(SendFrame{Bytes("RESET")});

// A request's reply period is 400 ms from the request: GET at 0 wakes at 400. The driver may wake
// earlier, when bytes arrive, and gets either the verdict or the same wake time again. A refused
// frame, a stop and a sent RESET give their verdict without a wake.
TEST(HubEngineCommandLine, ARequestIsJudgedByItsOwnReplyAlone) {
    HubConfigRecord unusual = kRecord;
    // One non-zero reserved byte makes a full-length record unusual. In time, at 20 ms, it is
    // still accepted; at 250 ms it is judged invalid with kUnusualLate, while an ordinary record
    // at 250 ms is accepted and merely marked late.
    unusual.reserved[7] = 1;
    using enum HubAnswer;
    // A reply settles once it is as long as the expected one or longer: 104 bytes for GET, two for
    // Set. So NO is judged at 5 ms, but ERR after a GET could still grow and waits until 400. A
    // record with a line end is 106 bytes, hence settled and invalid. Bytes after the verdict at
    // 400 belong to no request and only spoil the line.
    RunLineCases({
        {"a record at once: settled, judged as soon as the driver wakes",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(12, kRecordBytes), {}},
          {Wake(12), {DoneWith({kReply, kRecordSize})}}},
         true},
        {"a record in two pieces",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(10, kRecordBytes.substr(0, 60)), {}},
          {Wake(10), {WakeAtMs(400)}},  // not settled yet: back to sleep
          {Arrive(40, kRecordBytes.substr(60)), {}},
          {Wake(40), {DoneWith({kReply, kRecordSize})}}},
         true},
        {"a record and a line end: settled past its length",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(10, kRecordBytes + "\r\n"), {}},
          {Wake(10), {DoneWith({kInvalid, kRecordSize + 2})}}},
         false},
        {"a plausible record late, within the period",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(250, kRecordBytes), {}},
          {Wake(250), {DoneWith({kReply, kRecordSize, ReplyFlaw::kNone, true})}}},
         true},
        {"an unusual record late",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(250, RecordText(unusual)), {}},
          {Wake(250), {DoneWith({kInvalid, kRecordSize, ReplyFlaw::kUnusualLate, true})}}},
         true},
        {"an unusual record in time",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(20, RecordText(unusual)), {}},
          {Wake(20), {DoneWith({kReply, kRecordSize})}}},
         true},
        {"silent: the period ends",
         {{Get(0), {kGetOut}}, {Sent(), {WakeAtMs(400)}}, {Wake(400), {DoneWith({kSilent})}}},
         true},
        {"a record after the period is no reply, and dirties the line",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Wake(400), {DoneWith({kSilent})}},
          {Arrive(401, kRecordBytes), {}}},
         false},
        {"garbled: not settled until the period ends",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(30, "ERR"), {}},
          {Wake(400), {DoneWith({kInvalid, 3})}}},
         false},
        {"silent, and the port has gone",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {PortGoes(), {}},
          {Wake(400), {DoneWith({kPortGone})}}}},
        {"the port refuses the frame", {{Get(0), {kGetOut}}, {Refused(), {DoneWith({kPortGone})}}}},
        {"OK",
         {{Set(0), {kSetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, "OK"), {}},
          {Wake(5), {DoneWith({kReply, 2})}}},
         true},
        {"O and K apart",
         {{Set(0), {kSetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, "O"), {}},
          {Arrive(35, "K"), {}},
          {Wake(35), {DoneWith({kReply, 2})}}},
         true},
        {"OK late",
         {{Set(0), {kSetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(250, "OK"), {}},
          {Wake(250), {DoneWith({kReply, 2, ReplyFlaw::kNone, true})}}}},
        {"NO: settled at once",
         {{Set(0), {kSetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, "NO"), {}},
          {Wake(5), {DoneWith({kInvalid, 2})}}}},
        {"OK and a line end",
         {{Set(0), {kSetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, "OK\r\n"), {}},
          {Wake(5), {DoneWith({kInvalid, 4})}}}},
        {"RESET awaits nothing", {{Reset(0), {kResetOut}}, {Sent(), {DoneWith({kReply})}}}},
        {"a stop while waiting",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(10, kRecordBytes.substr(0, 60)), {}},
          {StopNow(), {DoneWith({kStopped, 60})}}}},
    });
}

// A reply is whole only when the line was clean as its request went out, so
// the tail of one reply and the head of the next never make a record, even
// one that would look plausible; a listen without a byte makes the line
// clean again.
TEST(HubEngineCommandLine, ARecordIsNeverStitchedFromTwoReplies) {
    // With all bytes zero, any 44 and 60 bytes joined look exactly like a whole record. Content
    // cannot reveal the seam, so the verdict has to rest on the state of the line.
    const std::string zeros(kRecordSize, '\0');
    using enum HubAnswer;
    // The second GET goes out on a dirty line and collects 44 + 60 = 104 bytes: full length, yet
    // invalid with kEarlierReply. The last 44 fall into the listen from 800 to 1200, so that one
    // cleans nothing. The quiet one up to 1600 does, though its own reply still reports the line
    // as it was at the start. In the other case the x is not counted in the next reply, but still
    // disqualifies it.
    RunLineCases({
        {"60 + 44, the 44 after the next request",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, zeros.substr(0, 60)), {}},
          {Wake(400), {DoneWith({kInvalid, 60})}},
          {Get(400), {kGetOut}},
          {Sent(), {WakeAtMs(800)}},
          {Arrive(405, zeros.substr(60)), {}},
          {Arrive(410, zeros.substr(0, 60)), {}},
          {Wake(410), {DoneWith({kInvalid, kRecordSize, ReplyFlaw::kEarlierReply, false, false})}},
          {Listen(800, 1200), {Is(Listening{At(1200)}), WakeAtMs(1200)}},
          {Arrive(805, zeros.substr(60)), {}},
          {Wake(1200), {DoneWith({kInvalid, 44, ReplyFlaw::kEarlierReply, false, false})}},
          {Listen(1200, 1600), {Is(Listening{At(1600)}), WakeAtMs(1600)}},
          {Wake(1600), {DoneWith({kSilent, 0, ReplyFlaw::kNone, false, false})}},
          {Get(1600), {kGetOut}},
          {Sent(), {WakeAtMs(2000)}},
          {Arrive(1605, zeros), {}},
          {Wake(1605), {DoneWith({kReply, kRecordSize})}}},
         true},
        {"a stray byte while no request runs",
         {{Get(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, kRecordBytes), {}},
          {Wake(5), {DoneWith({kReply, kRecordSize})}},
          {Arrive(500, "x"), {}},
          {Get(600), {kGetOut}},
          {Sent(), {WakeAtMs(1000)}},
          {Arrive(605, kRecordBytes), {}},
          {Wake(605), {DoneWith({kInvalid, kRecordSize, ReplyFlaw::kEarlierReply, false, false})}}},
         false},
    });
}

TEST(HubEngineCommandLine, APollSlotAsksOnACleanLineAndListensOtherwise) {
    using enum HubAnswer;
    // A listen lasts one period, here from 0 to 400, and sends nothing. It ends as a Done with
    // kSilent and cleanLine false, so a caller can tell it from an unanswered GET. The slot at 400
    // then asks again.
    RunLineCases({
        {"a clean line: GET",
         {{Slot(0), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(10, kRecordBytes), {}},
          {Wake(10), {DoneWith({kReply, kRecordSize})}}}},
        {"a dirty line: a listen through the slot",
         {{Arrive(3, "zz"), {}},  // bytes before any request: the line is not clean
          {Slot(0), {Is(Listening{At(400)}), WakeAtMs(400)}},
          {Wake(400), {DoneWith({kSilent, 0, ReplyFlaw::kNone, false, false})}},
          {Slot(400), {kGetOut}}},
         true},
    });
}

// Awaiting the hub's record: a slot every 400 ms from the start while the
// next slot is not past the deadline; a record, a port gone, a stop or two
// invalid answers in a row end it.
TEST(HubEngineCommandLine, AwaitingARecordPollsEveryPeriodUntilAnAnswerSettlesIt) {
    using enum HubAnswer;
    // Slots stay at multiples of 400 even when the driver wakes late: the GET sent at 401 waits
    // until 801, and the next slot is still 800, already due. With a deadline of 1100, slots 0,
    // 400 and 800 fit; 1200 does not, so the third silence is final. A slot exactly at the
    // deadline is allowed, and its reply may come after it. Bytes heard in a listen count as the
    // second invalid answer.
    RunLineCases({
        {"answered at once",
         {{Await(0, 1100), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(9, kRecordBytes), {}},
          {Wake(9), {DoneWith({kReply, kRecordSize})}}}},
        {"silent: three slots fit before the deadline",
         {{Await(0, 1100), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Wake(400), {UnansweredWith({kSilent}), WakeAtMs(400)}},
          {Wake(401), {kGetOut}},
          {Sent(), {WakeAtMs(801)}},
          {Wake(801), {UnansweredWith({kSilent}), WakeAtMs(800)}},
          {Wake(802), {kGetOut}},
          {Sent(), {WakeAtMs(1202)}},
          {Wake(1202), {DoneWith({kSilent})}}}},
        {"a wake before the slot sleeps again",
         {{Await(0, 1100), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, "x"), {}},
          {Wake(400), {UnansweredWith({kInvalid, 1}), WakeAtMs(400)}},
          {Wake(399), {WakeAtMs(400)}}}},
        {"garbled twice",
         {{Await(0, 5000), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, "ERR"), {}},
          {Wake(400), {UnansweredWith({kInvalid, 3}), WakeAtMs(400)}},
          // The line is not clean after garbage: the second slot listens.
          {Wake(400), {Is(Listening{At(800)}), WakeAtMs(800)}},
          {Arrive(420, "ERR"), {}},
          {Wake(800), {DoneWith({kInvalid, 3, ReplyFlaw::kEarlierReply, false, false})}}}},
        {"garbled once, a quiet listen, then the record",
         {{Await(0, 5000), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Arrive(5, "ERR"), {}},
          {Wake(400), {UnansweredWith({kInvalid, 3}), WakeAtMs(400)}},
          {Wake(400), {Is(Listening{At(800)}), WakeAtMs(800)}},
          {Wake(800), {WakeAtMs(800)}},  // a quiet listen is no answer
          {Wake(800), {kGetOut}},
          {Sent(), {WakeAtMs(1200)}},
          {Arrive(810, kRecordBytes), {}},
          {Wake(810), {DoneWith({kReply, kRecordSize})}}}},
        {"the port goes",
         {{Await(0, 5000), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {PortGoes(), {}},
          {Wake(400), {DoneWith({kPortGone})}}}},
        {"a stop between slots",
         {{Await(0, 5000), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Wake(400), {UnansweredWith({kSilent}), WakeAtMs(400)}},
          {StopNow(), {DoneWith({kStopped})}}}},
        {"the last slot at the deadline itself is judged",
         {{Await(0, 400), {kGetOut}},
          {Sent(), {WakeAtMs(400)}},
          {Wake(400), {UnansweredWith({kSilent}), WakeAtMs(400)}},
          {Wake(400), {kGetOut}},
          {Sent(), {WakeAtMs(800)}},
          {Arrive(420, kRecordBytes), {}},
          {Wake(420), {DoneWith({kReply, kRecordSize})}}}},
    });
}

// --- The station's units ---------------------------------------------------------

TEST(UnitWatch, OneHubIsOneUnitUntilItHasGoneQuiet) {
    using Event = UnitWatch::Event;
    const HubReply record{HubAnswer::kReply, Bytes(kRecordBytes)};
    const HubReply garbled{HubAnswer::kInvalid, Bytes("ERR")};
    const HubReply silent{HubAnswer::kSilent, {}};
    // Differs from silent in the state of the line; its slots below are also marked as not asked.
    HubReply leftOver{HubAnswer::kSilent, {}};
    leftOver.cleanLine = false;  // a quiet listen after a dirty slot
    const HubReply gone{HubAnswer::kPortGone, {}};
    struct Slot {
        HubReply reply;
        // True for a slot that sent a GET, false for one that only listened.
        bool asked;
        Event event;
    };
    struct Case {
        const char* name;
        std::vector<Slot> slots;
    };
    // Three silent GETs in a row give kReady. In the restart case the record after two silences
    // resets that count, or the silence after it would be the third. Two invalid answers make one
    // unit, and a third belongs to the same one. In the quiet-listen case kReady comes with the
    // third asked silence; had the listen counted, it would come one slot earlier. A lost port
    // needs no silences: the next record is a new unit at once.
    const Case cases[] = {
        {"a record is a unit; three quiet GETs arm the port again",
         {{record, true, Event::kNewUnit},
          {record, true, Event::kNothing},
          {silent, true, Event::kNothing},
          {silent, true, Event::kNothing},
          {silent, true, Event::kReady},
          {record, true, Event::kNewUnit}}},
        {"a hub restarting after RESET is still the same unit",
         {{record, true, Event::kNewUnit},
          {silent, true, Event::kNothing},
          {silent, true, Event::kNothing},
          {record, true, Event::kNothing},
          {silent, true, Event::kNothing}}},
        {"two invalid answers in a row are a unit",
         {{garbled, true, Event::kNothing},
          {garbled, false, Event::kNewUnit},
          {garbled, true, Event::kNothing}}},
        {"silence between invalid answers starts the count again",
         {{garbled, true, Event::kNothing},
          {silent, true, Event::kNothing},
          {garbled, true, Event::kNothing},
          {record, true, Event::kNewUnit}}},
        {"a quiet listen neither counts as quiet nor resets the invalid count",
         {{garbled, true, Event::kNothing},
          {leftOver, false, Event::kNothing},
          {garbled, true, Event::kNewUnit},
          {leftOver, false, Event::kNothing},
          {silent, true, Event::kNothing},
          {silent, true, Event::kNothing},
          {silent, true, Event::kReady}}},
        {"a port that goes is armed for what comes back",
         {{record, true, Event::kNewUnit},
          {gone, true, Event::kPortGone},
          {record, true, Event::kNewUnit}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each case starts armed and with its counts at zero; within a case they
        // carry over from slot to slot.
        UnitWatch watch;
        for (size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(watch.OnSlot(c.slots[i].reply, c.slots[i].asked), c.slots[i].event)
                << "slot " << i;
        }
    }
}

}  // namespace
}  // namespace marovel
