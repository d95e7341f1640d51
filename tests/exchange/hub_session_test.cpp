// The hub session against the simulated hub, over a real pseudo-terminal
// through the real serial link: waiting for the configuration window,
// requests and their answers, writing with read-back, and a stop from
// another thread. What the hub received is read from its own log.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "config/record_codec.h"
#include "exchange/hub_session.h"
#include "exchange/hub_write.h"
#include "hubsim/hub_simulator.h"

namespace marovel {
namespace {

using hubsim::Behaviour;
using hubsim::FrameKind;
using hubsim::HubSimulator;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Upper bound on waits for something that should happen. A wait that succeeds ends sooner, so only
// a failing test takes this long.
constexpr milliseconds kDeadline{5000};

// Differs from the factory record in two fields, so a hub holding one and a session asked to write
// the other have a real change between them.
HubConfigRecord OtherRecord() {
    HubConfigRecord record = hubsim::FactoryRecord();
    record.port3.baudIndex = 9;
    Put16(record.slaveTimeout, 350);
    return record;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A simulated hub and a session on its port, with a trace of every byte.
class HubSessionTest : public ::testing::Test {
protected:
    // Can be called repeatedly in one test: each call puts a new hub and a new session in place of
    // the last ones, while the link, the stop source and the traces carry over. The loops
    // therefore close the session at the end of each case. The assertions leave only this function
    // when they fail, not the test that called it.
    void StartHub(const Behaviour& behaviour, hubsim::FrameObserver observer = {}) {
        std::string error;
        m_hub = HubSimulator::Start(behaviour, &error, std::move(observer));
        ASSERT_NE(m_hub, nullptr) << error;
        m_session = std::make_unique<HubSession>(
            *m_link, m_hub->SlavePath(), m_stop.get_token(),
            [this](TraceDirection direction, std::span<const uint8_t> bytes) {
                // Both traces share this lock, and the tests take it before they read or clear
                // them.
                std::lock_guard lock(m_traceLock);
                std::vector<uint8_t>& into =
                    direction == TraceDirection::kSent ? m_sent : m_received;
                into.insert(into.end(), bytes.begin(), bytes.end());
            });
        ASSERT_TRUE(m_session->Open())
            << LinkFailureText(m_session->OpenFailure(), TextLanguage::kEnglish);
    }

    // Reduces the hub's log to the kinds in order of arrival, so one comparison checks what was
    // sent, how often and in which order.
    std::vector<FrameKind> FrameKinds() const {
        std::vector<FrameKind> kinds;
        for (const hubsim::ReceivedFrame& frame : m_hub->Frames()) {
            kinds.push_back(frame.kind);
        }
        return kinds;
    }

    // Declared ahead of m_session and so destroyed after it, because the session works on this
    // link to its end. The same holds for m_stop and m_hub.
    std::unique_ptr<SerialLink> m_link = MakePlatformSerialLink();
    // A stop cannot be taken back: once requested, it also applies to any session started later in
    // the same test.
    std::stop_source m_stop;
    std::unique_ptr<HubSimulator> m_hub;
    std::unique_ptr<HubSession> m_session;
    std::mutex m_traceLock;
    std::vector<uint8_t> m_sent;
    std::vector<uint8_t> m_received;
};

// One request per case, each on a fresh hub and session. The cases vary the length, content and
// timing of the reply, and each expects both a judgement and the exact bytes gathered, which are
// kept even when the answer is invalid.
TEST_F(HubSessionTest, OneRequestIsJudgedByItsOwnReplyAlone) {
    const std::vector<uint8_t> record = hubsim::RecordBytes(OtherRecord());
    struct Case {
        const char* what;
        Behaviour behaviour;
        bool set;  // SET, else GET
        HubAnswer answer;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Applies the case's change last, on top of a hub that is always configurable, so the
    // configuration window plays no part unless a change brings it back. The change runs at once
    // and is not stored, so it may capture locals by reference.
    const auto add = [&cases](const char* what, bool set, HubAnswer answer,
                              std::vector<uint8_t> bytes, auto change) {
        Case c{what, {}, set, answer, std::move(bytes)};
        c.behaviour.alwaysConfigurable = true;
        change(c.behaviour);
        cases.push_back(std::move(c));
    };
    add("a record", false, HubAnswer::kReply, record,
        [&](Behaviour& b) { b.getReply = hubsim::RecordBytes(OtherRecord()); });
    add("a record in two pieces", false, HubAnswer::kReply, record, [&](Behaviour& b) {
        b.getReply = hubsim::RecordBytes(OtherRecord());
        // The first 60 bytes go out at once and the other 44 after 30 ms. Both pieces belong to
        // one reply, so the request must gather 60 + 44 = 104 bytes before it judges.
        b.getShape = {milliseconds(0), {60}, milliseconds(30)};
    });
    // The 104 bytes and the line end come together, 106 in all, so the length is wrong although a
    // whole record could be cut from the front. With the line end 100 ms behind, as in the next
    // test, the record is accepted.
    add("a record and a line end", false, HubAnswer::kInvalid,
        Bytes(std::string(104, 'r') + "\r\n"), [&](Behaviour& b) {
            b.getReply = Bytes(std::string(104, 'r'));
            b.getExtra = Bytes("\r\n");
        });
    // Fifty bytes never make a record, but they are not silence either: kSilent is kept for a
    // request that heard nothing.
    add("half a record", false, HubAnswer::kInvalid, Bytes(std::string(50, 'h')),
        [](Behaviour& b) { b.getReply = Bytes(std::string(50, 'h')); });
    // Lies between the two limits: later than kReplyWait, yet inside kReplyPeriod, so the record
    // still counts. The next case passes the second limit by 100 ms and must hear nothing.
    add("a record after the window's wait, within the period", false, HubAnswer::kReply, record,
        [&](Behaviour& b) {
            b.getReply = hubsim::RecordBytes(OtherRecord());
            b.getShape.delay = kReplyWait + milliseconds(10);
        });
    add("a record after the period", false, HubAnswer::kSilent, {},
        [](Behaviour& b) { b.getShape.delay = kReplyPeriod + milliseconds(100); });
    add("no answer", false, HubAnswer::kSilent, {}, [](Behaviour& b) { b.answerGet = false; });
    add("OK", true, HubAnswer::kReply, Bytes("OK"), [](Behaviour&) {});
    add("O and K apart", true, HubAnswer::kReply, Bytes("OK"), [](Behaviour& b) {
        b.setShape = {milliseconds(0), {1}, milliseconds(30)};
    });
    add("OK after the window's wait", true, HubAnswer::kReply, Bytes("OK"),
        [](Behaviour& b) { b.setShape.delay = kReplyWait + milliseconds(10); });
    add("NO", true, HubAnswer::kInvalid, Bytes("NO"),
        [](Behaviour& b) { b.setReply = Bytes("NO"); });
    add("OK and a line end", true, HubAnswer::kInvalid, Bytes("OK\r\n"),
        [](Behaviour& b) { b.setReply = Bytes("OK\r\n"); });
    // An empty setReply means that the hub takes the SET and says nothing, unlike "NO", which is
    // an answer of the right length with the wrong content.
    add("SET unanswered", true, HubAnswer::kSilent, {},
        [](Behaviour& b) { b.setReply = std::nullopt; });
    // The port goes away after the hub has read the request, so the frame is still found in its
    // log while the session reports kPortGone and no bytes.
    add("GET makes the hub vanish", false, HubAnswer::kPortGone, {},
        [](Behaviour& b) { b.vanishOn = FrameKind::kGet; });
    add("SET makes the hub vanish", true, HubAnswer::kPortGone, {},
        [](Behaviour& b) { b.vanishOn = FrameKind::kSet; });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartHub(c.behaviour);
        const HubReply reply = c.set ? m_session->Set(OtherRecord()) : m_session->Get();
        EXPECT_EQ(reply.answer, c.answer);
        EXPECT_EQ(reply.bytes, c.bytes);
        const std::vector<uint8_t> frame =
            c.set ? hubsim::SetFrameBytes(OtherRecord()) : Bytes("GET");
        // The hub logs frames on its own thread, so the wait must come before the log is indexed.
        ASSERT_TRUE(m_hub->WaitForFrames(1, kDeadline));
        EXPECT_EQ(m_hub->Frames()[0].bytes, frame);
        m_session->Close();
        std::lock_guard lock(m_traceLock);
        // Equality, not a prefix: the session sent this one frame and nothing else, with no retry
        // and no probe when it opened the port.
        EXPECT_EQ(m_sent, frame);
        // The traces belong to the fixture and outlive the session, so without clearing them the
        // next case would also see this one's bytes.
        m_sent.clear();
        m_received.clear();
    }
}

// Requests in turn on one line, each at its time from the case's start:
// what each is judged, and whether the line is clean after it. A reply is
// whole only when the line was clean as its request went out, so the tail
// of one reply and the head of the next never make a record, even one that
// would look plausible; a listen without a byte makes the line clean again.
TEST_F(HubSessionTest, AReplyIsTakenOnlyWhenTheLineWasCleanAsItsRequestWentOut) {
    // kListen reads without sending. The last two act on the hub instead of the session:
    // kStrayByte makes it send one unasked byte, and kWholeReplies stops it from cutting its
    // replies.
    enum class Do { kGet, kSet, kListen, kStrayByte, kWholeReplies };
    struct Step {
        Do what;
        milliseconds at;
        HubAnswer answer = HubAnswer::kSilent;
        ReplyFlaw flaw = ReplyFlaw::kNone;
        bool late = false;
        bool cleanLine = true;   // as the request went out
        bool cleanAfter = true;  // the line once the step is over
        // How many bytes the step's reply holds, whether or not they were accepted.
        size_t bytes = 0;
    };
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*change)(Behaviour&);
        std::vector<Step> steps;
    };
    using enum HubAnswer;
    using enum ReplyFlaw;
    using ms = milliseconds;
    HubConfigRecord unusual = hubsim::FactoryRecord();
    // One set byte in the reserved area is enough to make the record unusual. It is still accepted
    // when it comes at once, and refused when it comes late.
    unusual.reserved[7] = 1;
    // Static so that a lambda without captures can reach it. It is assigned separately, so a
    // repeated run of the test fills it again.
    static std::vector<uint8_t> s_unusual;
    s_unusual = hubsim::RecordBytes(unusual);
    const Case cases[] = {
        {"every reply cut as 60 + 44, the 44 after the next request (zeros: plausible if stitched)",
         [](Behaviour& b) {
             // The GET at 0 gets 60 bytes at once and its other 44 at 600 ms. The GET at 400 gets
             // its own 60 first and then those 44, which makes 104 zeros: the right length, from
             // two replies. Its own 44 come at 1000, during the listen at 800. The listen at 1200
             // hears nothing, so the GET at 1600 starts on a clean line.
             b.getReply = std::vector<uint8_t>(kRecordSize, 0);
             b.getShape = {ms(0), {60}, ms(600)};
         },
         {{Do::kGet, ms(0), kInvalid, kNone, false, true, false, 60},
          {Do::kGet, ms(400), kInvalid, kEarlierReply, false, false, false, kRecordSize},
          {Do::kListen, ms(800), kInvalid, kEarlierReply, false, false, false, 44},
          {Do::kListen, ms(1200), kSilent, kNone, false, false, true},
          {Do::kWholeReplies, ms(1600)},
          {Do::kGet, ms(1600), kReply, kNone, false, true, true, kRecordSize}}},
        {"a stray byte while no request runs",
         [](Behaviour&) {},
         {{Do::kGet, ms(0), kReply, kNone, false, true, true, kRecordSize},
          {Do::kStrayByte, ms(600), kSilent, kNone, false, true, false},
          {Do::kGet, ms(800), kInvalid, kEarlierReply, false, false, false, kRecordSize},
          {Do::kListen, ms(1200), kSilent, kNone, false, false, true},
          {Do::kGet, ms(1600), kReply, kNone, false, true, true, kRecordSize}}},
        {"a line end 100 ms behind the record",
         [](Behaviour& b) {
             b.getExtra = Bytes("\r\n");
             // Cutting after the whole record puts the line end in a second piece, 100 ms later.
             // The first GET has its record by then and returns it, but the line end leaves the
             // line unclean for the GET at 400.
             b.getShape = {ms(0), {kRecordSize}, ms(100)};
         },
         {{Do::kGet, ms(0), kReply, kNone, false, true, false, kRecordSize},
          {Do::kGet, ms(400), kInvalid, kEarlierReply, false, false, false, kRecordSize},
          {Do::kListen, ms(800), kSilent, kNone, false, false, true}}},
        {"half a record",
         [](Behaviour& b) { b.getReply = std::vector<uint8_t>(50, 0); },
         {{Do::kGet, ms(0), kInvalid, kNone, false, true, false, 50},
          {Do::kListen, ms(400), kSilent, kNone, false, false, true},
          {Do::kGet, ms(800), kInvalid, kNone, false, true, false, 50}}},
        {"a plausible record 250 ms late",
         [](Behaviour& b) { b.getShape.delay = ms(250); },
         {{Do::kGet, ms(0), kReply, kNone, true, true, true, kRecordSize},
          {Do::kGet, ms(400), kReply, kNone, true, true, true, kRecordSize}}},
        {"an unusual record 250 ms late",
         [](Behaviour& b) {
             // Same bytes as in the next case, only 250 ms late. That alone turns the answer from
             // kReply to kInvalid, yet the line counts as clean afterwards because the length was
             // exact.
             b.getReply = s_unusual;
             b.getShape.delay = ms(250);
         },
         {{Do::kGet, ms(0), kInvalid, kUnusualLate, true, true, true, kRecordSize},
          {Do::kGet, ms(400), kInvalid, kUnusualLate, true, true, true, kRecordSize}}},
        {"an unusual record at once",
         [](Behaviour& b) { b.getReply = s_unusual; },
         {{Do::kGet, ms(0), kReply, kNone, false, true, true, kRecordSize}}},
        {"OK 250 ms late",
         [](Behaviour& b) { b.setShape.delay = ms(250); },
         {{Do::kSet, ms(0), kReply, kNone, true, true, true, 2},
          {Do::kGet, ms(400), kReply, kNone, false, true, true, kRecordSize}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Behaviour behaviour;
        behaviour.alwaysConfigurable = true;
        c.change(behaviour);
        StartHub(behaviour);
        // Every step is timed from this one moment, so a step that runs long does not push back
        // the ones after it.
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            ASSERT_TRUE(m_session->SleepUntil(start + step.at));
            HubReply reply;
            switch (step.what) {
                case Do::kGet:
                    reply = m_session->Get();
                    break;
                case Do::kSet:
                    reply = m_session->Set(OtherRecord());
                    break;
                case Do::kListen:
                    // The listen ends where its slot ends, counted from the planned time and not
                    // from when the call was made, so it cannot run into the next step.
                    reply = m_session->Listen(start + step.at + kPollPeriod);
                    break;
                case Do::kStrayByte:
                    ASSERT_TRUE(m_hub->Write(Bytes("x")));
                    break;
                case Do::kWholeReplies: {
                    Behaviour whole = m_hub->GetBehaviour();
                    // Only the shape is cleared. The reply stays 104 zeros, so the last GET shows
                    // that the same content is accepted once it comes whole on a clean line.
                    whole.getShape = {};
                    m_hub->SetBehaviour(whole);
                    // Goes on to the next step, past the checks below, since this step produced no
                    // reply and did not touch the line.
                    continue;
                }
            }
            if (step.what != Do::kStrayByte) {
                EXPECT_EQ(reply.answer, step.answer);
                EXPECT_EQ(reply.flaw, step.flaw);
                if (step.flaw != ReplyFlaw::kEarlierReply) {  // whose lateness means nothing
                    EXPECT_EQ(reply.late, step.late);
                }
                EXPECT_EQ(reply.cleanLine, step.cleanLine);
                EXPECT_EQ(reply.bytes.size(), step.bytes);
                // A reply marked late must also carry a time that says so, for example about 250
                // ms in the delayed cases.
                if (step.late) {
                    EXPECT_GT(reply.lastByteAfter, kReplyWait);
                }
            }
            if (step.cleanAfter) {
                // A clean line is checked once, straight after the step. An unclean one is polled,
                // because a step can be over before the byte that spoils the line comes: the line
                // end follows its record by 100 ms.
                EXPECT_TRUE(m_session->LineClean());
            } else {
                // Bytes may still be on their way: wait for them to be seen.
                const Clock::time_point give_up = Clock::now() + kDeadline;
                while (m_session->LineClean() && Clock::now() < give_up) {
                    m_session->SleepUntil(Clock::now() + milliseconds(5));
                }
                EXPECT_FALSE(m_session->LineClean());
            }
        }
        m_session->Close();
    }
}

// Each case has room for three slots. Silence uses them all for GETs, while a garbled answer costs
// the following slot, which is spent listening until the line is clean, so only two GETs fit.
TEST_F(HubSessionTest, AwaitingARecordPollsEveryPeriodUntilAnAnswerSettlesIt) {
    struct Case {
        const char* what;
        Behaviour behaviour;
        bool garbleFirst;  // the first GET gets garbage, later ones the record
        HubAnswer answer;
        size_t gets;
        ReplyFlaw flaw = ReplyFlaw::kNone;
        bool settledListening = false;  // else by the answer to the last GET
    };
    Behaviour always;
    always.alwaysConfigurable = true;
    Behaviour later;  // switched on once two GETs have found it off
    // An hour rules out powering up by time, so only the frame count can switch the hub on. The
    // GETs at 0 and 400 go unanswered and the one at 800 gets the record.
    later.powerUpAfter = std::chrono::hours(1);
    later.powerUpAtFrame = 2;
    Behaviour closed;
    closed.configWindow = milliseconds(1);
    Behaviour silent = always;
    silent.answerGet = false;
    Behaviour garbled = always;
    garbled.getReply = Bytes("ERR");
    Behaviour vanishing = always;
    vanishing.vanishOn = FrameKind::kGet;
    Behaviour split = always;  // the 44 come while the next GET would be out
    split.getShape = {milliseconds(0), {60}, milliseconds(450)};
    Behaviour glitch = always;
    glitch.getReply = std::vector<uint8_t>{0x00};
    const Case cases[] = {
        {"configurable at once", always, false, HubAnswer::kReply, 1},
        {"powers up while awaited", later, false, HubAnswer::kReply, 3},
        {"window already closed", closed, false, HubAnswer::kSilent, 3},
        {"silent", silent, false, HubAnswer::kSilent, 3},
        {"garbled twice", garbled, false, HubAnswer::kInvalid, 2},
        {"garbled once, then the record", garbled, true, HubAnswer::kReply, 2},
        {"vanishes at the first GET", vanishing, false, HubAnswer::kPortGone, 1},
        // GET at 0; at 400 the line is not clean, so the session listens and
        // hears the rest of the reply: no second GET for it to run into.
        {"every reply cut, its rest after the period", split, false, HubAnswer::kInvalid, 1,
         ReplyFlaw::kEarlierReply, true},
        // A byte as the hub powers up spoils one period; a quiet listen
        // cleans the line and the next GET gets the record.
        {"a stray byte, then the record", glitch, true, HubAnswer::kReply, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The observer runs on the hub's engine thread, which starts before
        // m_hub is set: it is handed the hub through an atomic.
        std::atomic<HubSimulator*> hub{nullptr};
        hubsim::FrameObserver observer;
        if (c.garbleFirst) {
            // Called for each frame. Dropping the scripted reply makes the hub answer with its own
            // record from then on, and doing so again for later frames changes nothing.
            observer = [&hub](const hubsim::ReceivedFrame&) {
                HubSimulator* const sim = hub.load();
                ASSERT_NE(sim, nullptr);
                Behaviour fixed = sim->GetBehaviour();
                fixed.getReply.reset();
                sim->SetBehaviour(fixed);
            };
        }
        StartHub(c.behaviour, observer);
        // Must be set before AwaitRecord sends the first GET, since the observer asserts that it
        // finds a hub here.
        hub = m_hub.get();
        int unanswered = 0;
        const Clock::time_point start = Clock::now();
        // 3 slots fit: at 0, 400 and 800 ms; the next, 1200, is past the deadline.
        const HubReply reply = m_session->AwaitRecord(start + milliseconds(1100),
                                                      [&](const HubReply&) { ++unanswered; });
        EXPECT_EQ(reply.answer, c.answer);
        EXPECT_EQ(reply.flaw, c.flaw);
        const std::vector<hubsim::ReceivedFrame> frames = m_hub->Frames();
        EXPECT_EQ(frames.size(), c.gets);
        // The callback runs for each GET that did not end the wait. With a silent hub that is 3 -
        // 1 = 2, as the last GET is the result itself. When a listen ends the wait, the only GET
        // is counted too: 1 - 0 = 1.
        EXPECT_EQ(unanswered, static_cast<int>(frames.size()) - (c.settledListening ? 0 : 1));
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k].kind, FrameKind::kGet);
            // A lower bound only: GET k may go out later than its slot, as it does after a slot
            // spent listening, but never before it.
            EXPECT_GE(frames[k].time - start, k * kPollPeriod) << "GET " << k << " early";
        }
        if (c.answer == HubAnswer::kReply) {
            EXPECT_EQ(reply.bytes, hubsim::RecordBytes(m_hub->Config()));
        }
        // The observer refers to hub, which ends with this iteration, so the session must stop
        // sending before that.
        m_session->Close();
    }
}

TEST_F(HubSessionTest, AStopFromAnotherThreadEndsTheWaitAtOnce) {
    Behaviour silent;
    silent.answerGet = false;
    StartHub(silent);
    // The 30 seconds are far beyond kDeadline, so a result within kDeadline can only come from the
    // stop. If an assertion fails before the stop, the future's destructor still waits for this
    // call to return.
    auto waiting = std::async(std::launch::async, [this] {
        return m_session->AwaitRecord(Clock::now() + std::chrono::seconds(30));
    });
    // Two GETs show that the session is in the middle of its polling when the stop comes, not
    // still on its first request.
    ASSERT_TRUE(m_hub->WaitForFrames(2, kDeadline));
    m_stop.request_stop();
    ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get().answer, HubAnswer::kStopped);
    // The stop outlasts the wait it ended: a new request on the same session is refused as well.
    EXPECT_EQ(m_session->Get().answer, HubAnswer::kStopped);
    // Two frames were waited for. The third allows for a GET that went out just before the stop.
    EXPECT_LE(m_hub->Frames().size(), 3u);
}

TEST_F(HubSessionTest, WritingSendsSetOnlyForAChangeAndReadsItBack) {
    const HubConfigRecord target = OtherRecord();
    struct Case {
        const char* what;
        // What the hub holds before the write, and so what the first GET returns.
        HubConfigRecord held;
        bool verify;
        void (*change)(Behaviour&);
        WriteResult result;
        WriteStep failedAt;
        // kSilent stands both for a step that got no answer and for no failed step at all;
        // failedAt tells the two apart.
        HubAnswer answer;
        // Includes the GET that fetched the held record, so a SET is the second frame and the
        // read-back the third.
        std::vector<FrameKind> frames;
    };
    using enum FrameKind;
    const Case cases[] = {
        {"already held",
         target,
         true,
         [](Behaviour&) {},
         WriteResult::kUnchanged,
         WriteStep::kNone,
         HubAnswer::kSilent,
         {kGet}},
        {"changed and verified",
         hubsim::FactoryRecord(),
         true,
         [](Behaviour&) {},
         WriteResult::kVerified,
         WriteStep::kNone,
         HubAnswer::kSilent,
         {kGet, kSet, kGet}},
        {"changed, not verified",
         hubsim::FactoryRecord(),
         false,
         [](Behaviour&) {},
         WriteResult::kWritten,
         WriteStep::kNone,
         HubAnswer::kSilent,
         {kGet, kSet}},
        {"the hub keeps its old record",
         hubsim::FactoryRecord(),
         true,
         [](Behaviour& b) { b.getReply = hubsim::RecordBytes(hubsim::FactoryRecord()); },
         WriteResult::kVerifyFailed,
         WriteStep::kNone,
         HubAnswer::kSilent,
         {kGet, kSet, kGet}},
        {"SET unanswered",
         hubsim::FactoryRecord(),
         true,
         [](Behaviour& b) { b.setReply = std::nullopt; },
         WriteResult::kFailed,
         WriteStep::kSet,
         HubAnswer::kSilent,
         {kGet, kSet}},
        {"the read-back unanswered",
         hubsim::FactoryRecord(),
         true,
         // The read-back is the first GET counted after the change.
         [](Behaviour& b) { b.answerGetFrom = 2; },
         WriteResult::kFailed,
         WriteStep::kReadBack,
         HubAnswer::kSilent,
         {kGet, kSet, kGet}},
        {"vanishes at SET",
         hubsim::FactoryRecord(),
         true,
         [](Behaviour& b) { b.vanishOn = kSet; },
         WriteResult::kFailed,
         WriteStep::kSet,
         HubAnswer::kPortGone,
         {kGet, kSet}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Behaviour behaviour;
        behaviour.alwaysConfigurable = true;
        StartHub(behaviour);
        m_hub->SetConfig(c.held);
        const HubReply held = m_session->AwaitRecord(Clock::now() + kDeadline);
        ASSERT_EQ(held.answer, HubAnswer::kReply);
        Behaviour changed = behaviour;
        c.change(changed);
        // Changed only after the held record has been read, so that the first GET is answered
        // normally in every case and the fault falls on the SET or the read-back.
        m_hub->SetBehaviour(changed);  // counts GETs afresh

        const HubWrite write = WriteRecord(*m_session, ReplyRecord(held), target, c.verify);
        EXPECT_EQ(write.result, c.result);
        EXPECT_EQ(write.failedAt, c.failedAt);
        EXPECT_EQ(write.answer.answer, c.answer);
        EXPECT_EQ(FrameKinds(), c.frames);
        // A failed verification hands back the record that was read, so the caller can see what
        // the hub reported.
        if (c.result == WriteResult::kVerifyFailed) {
            ASSERT_TRUE(write.readBack);
            EXPECT_TRUE(SameRecord(*write.readBack, hubsim::FactoryRecord()));
        }
        // Skips the unchanged case, which has no second frame. The failed verification does pass
        // through here: that hub stored the target, and only its scripted GET reply shows the
        // factory record.
        if (c.frames.size() > 1 && c.result != WriteResult::kFailed) {
            EXPECT_EQ(m_hub->Frames()[1].bytes, hubsim::SetFrameBytes(target));
            EXPECT_TRUE(SameRecord(m_hub->Config(), target));
        }
        m_session->Close();
    }
}

TEST_F(HubSessionTest, ResetGoesOutAloneAndTheTraceHoldsEveryByte) {
    Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    StartHub(behaviour);
    ASSERT_EQ(m_session->Get().answer, HubAnswer::kReply);
    // Judged kReply although the hub sends nothing back: the received trace below holds the record
    // from the GET alone.
    EXPECT_EQ(m_session->Reset().answer, HubAnswer::kReply);
    // Reset has no answer to wait for, so it can return before the hub has logged the frame.
    ASSERT_TRUE(m_hub->WaitForFrames(2, kDeadline));
    EXPECT_EQ(FrameKinds(), (std::vector{FrameKind::kGet, FrameKind::kReset}));
    EXPECT_TRUE(m_hub->Frames()[1].accepted);
    std::lock_guard lock(m_traceLock);
    // The trace joins the requests without a separator, so any byte sent before, between or after
    // them would show here.
    EXPECT_EQ(m_sent, Bytes("GETRESET"));
    EXPECT_EQ(m_received, hubsim::RecordBytes(hubsim::FactoryRecord()));
}

}  // namespace
}  // namespace marovel
