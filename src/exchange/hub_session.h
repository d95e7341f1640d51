// A conversation with one hub, blocking, for programs without a window
// (marovel-cli): the caller's thread sends a frame and waits, with a
// deadline, for the reply that the serial link's reader hands in.
//
// The hub takes configuration, and answers at all, only during the first
// 3 s after power-up. So a program first polls with GET, every kPollPeriod
// as the window's Read does, until the hub answers with its record
// (AwaitRecord); from that answer on it acts at once, while the window is
// open: SET with "OK" expected, GET to read back, RESET to restart
// (hub_write.h puts them together).
//
// A request's reply is what arrives from the request until the next one,
// for at most kReplyPeriod, judged by the reply interpreter's rule: the
// total must meet the awaited length exactly ("OK", or the 104-byte
// record). A request returns as soon as its reply is complete or can no
// longer be (more bytes than awaited, two bytes other than "OK"), else at
// the end of its period. A reply that ends after the window's kReplyWait is
// late: "OK" counts then as well, a record only when it is plausible
// (record_plausibility.h).
//
// There is no framing on the line, so a reply is whole only if the line was
// clean when its request went out: the period before ended with nothing or
// with exactly its complete reply, and no byte came while no period ran.
// Otherwise the first bytes may be the tail of an earlier reply, and no
// record is taken from them however many they are. The line is clean again
// after a period that ends with nothing; the pollers listen through one
// (Listen) instead of asking while it is not, so that a tail still on its
// way never meets the head of a new reply. Silence is checked against the
// port's node, so that an adapter pulled out is told from a hub that does
// not answer.
//
// Every wait also ends when the stop token is triggered (Ctrl-C). A session
// belongs to one thread; the link's reader delivers on its own thread, and
// the trace, when given, is called from both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "config/hub_config_record.h"
#include "exchange/reply_interpreter.h"
#include "link/serial_link.h"

namespace marovel {

// The window checks for a reply one 200 ms tick after its request: a reply
// that ends later is late. Answers complete far sooner: GET and the record,
// 107 bytes, take 9.3 ms on the wire at 115200 baud, and a USB adapter adds
// a few ms each way.
inline constexpr std::chrono::milliseconds kReplyWait{200};
// GET while waiting for the configuration window, as the window's Read sends it.
inline constexpr std::chrono::milliseconds kPollPeriod{400};
// How long a request's reply is gathered when no request follows sooner:
// one poll period, so that a record the window would still show (complete
// before its next GET) counts here too.
inline constexpr std::chrono::milliseconds kReplyPeriod = kPollPeriod;

enum class HubAnswer {
    kReply,     // the awaited reply: "OK", or a 104-byte record
    kSilent,    // nothing in the period
    kInvalid,   // bytes that are not the awaited reply
    kPortGone,  // the port refused the frame, or its node has gone
    kStopped,   // the stop token was triggered
};

// Why a kInvalid is not the awaited reply, beyond its bytes.
enum class ReplyFlaw {
    kNone,          // wrong bytes, too few or too many
    kEarlierReply,  // bytes of an earlier reply were still arriving
    kUnusualLate,   // a record that came late and is not plausible
};

struct HubReply {
    HubAnswer answer = HubAnswer::kSilent;
    std::vector<uint8_t> bytes;  // what arrived for this request
    ReplyFlaw flaw = ReplyFlaw::kNone;
    // When the last of bytes arrived, from the request; late when that was
    // past kReplyWait.
    std::chrono::milliseconds lastByteAfter{0};
    bool late = false;
    // The line was clean when the request went out (see above).
    bool cleanLine = true;
};

enum class TraceDirection { kSent, kReceived };
// Every byte sent and received, as it goes and comes.
using ByteTrace = std::function<void(TraceDirection, std::span<const uint8_t>)>;

class SessionReceiver;

class HubSession {
public:
    using Clock = std::chrono::steady_clock;

    HubSession(SerialLink& link, std::string port, std::stop_token stop, ByteTrace trace = {});
    ~HubSession();  // closes the link
    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    // Opens the port with the hub's line settings; false with OpenFailure()
    // telling why.
    bool Open();
    void Close();
    bool IsOpen() const { return m_link.IsOpen(); }
    const LinkFailure& OpenFailure() const { return m_link.LastFailure(); }
    const std::string& Port() const { return m_port; }
    bool StopRequested() const { return m_stop.stop_requested(); }

    HubReply Get();                               // kReply: bytes is the record
    HubReply Set(const HubConfigRecord& record);  // kReply: "OK"
    // Sends RESET; the hub restarts without an answer. kReply once sent.
    HubReply Reset();

    // Sends nothing and gathers what arrives until `until`: kSilent when
    // nothing came, which makes the line clean; kInvalid (kEarlierReply)
    // with the bytes otherwise.
    HubReply Listen(Clock::time_point until);
    bool LineClean() const;

    // Waits until time; false when stopped first.
    bool SleepUntil(Clock::time_point time);

    // Polls from start, one slot every kPollPeriod, until the hub answers
    // with its record, or an answer settles the wait (AnswerStreak), or the
    // next slot would come after deadline; the last slot may be at deadline
    // itself, and its reply is judged. A slot asks GET while the line is
    // clean and listens otherwise; the first asks unless bytes came since
    // the open. `unanswered` hears of each answer to GET after which polling
    // goes on. Returns the answer that settled the wait, or else the last
    // answer that was not a quiet listen.
    using Unanswered = std::function<void(const HubReply&)>;
    HubReply AwaitRecord(Clock::time_point start, Clock::time_point deadline,
                         const Unanswered& unanswered = {});
    HubReply AwaitRecord(Clock::time_point deadline, const Unanswered& unanswered = {}) {
        return AwaitRecord(Clock::now(), deadline, unanswered);
    }

private:
    HubReply Request(std::span<const uint8_t> frame, AwaitedReply awaited);
    HubReply PortGoneIfSilent(HubReply reply) const;

    SerialLink& m_link;
    const std::string m_port;
    const std::stop_token m_stop;
    const ByteTrace m_trace;
    // Shared with the link's reader, which may outlive a close by a moment.
    std::shared_ptr<SessionReceiver> m_receiver;
};

// Judges the answers to GET while a hub is awaited. A record, a port that has
// gone and a stop settle the wait; silence does not. One invalid answer may
// be noise from a hub powering up; a second in a row settles it. Bytes heard
// while listening count as an invalid answer; a quiet listen is no answer.
class AnswerStreak {
public:
    bool Settles(const HubReply& reply);

private:
    int m_invalid = 0;
};

// The record in a GET's kReply.
HubConfigRecord ReplyRecord(const HubReply& reply);

}  // namespace marovel
