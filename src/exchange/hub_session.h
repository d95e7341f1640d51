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
// Each request empties the reply first, so each reply is judged on its own,
// by the reply interpreter's rule: the total since the request must meet the
// awaited length exactly ("OK", or the 104-byte record). A request returns
// as soon as its reply is complete or can no longer be (more bytes than
// awaited, two bytes other than "OK"), and after kReplyWait at most. Silence
// is checked against the port's node, so that an adapter pulled out is told
// from a hub that does not answer.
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

// The window checks for a reply one 200 ms tick after its request: a hub
// that works with the window answers within that, and one that answers later
// fails there too. The same bound makes the command line exactly as
// tolerant, and no slower to notice silence. Answers complete far sooner:
// GET and the record, 107 bytes, take 9.3 ms on the wire at 115200 baud,
// and a USB adapter adds a few ms each way.
inline constexpr std::chrono::milliseconds kReplyWait{200};
// GET while waiting for the configuration window, as the window's Read sends it.
inline constexpr std::chrono::milliseconds kPollPeriod{400};

enum class HubAnswer {
    kReply,     // the awaited reply: "OK", or a 104-byte record
    kSilent,    // nothing within kReplyWait
    kInvalid,   // bytes that are not the awaited reply
    kPortGone,  // the port refused the frame, or its node has gone
    kStopped,   // the stop token was triggered
};

struct HubReply {
    HubAnswer answer = HubAnswer::kSilent;
    std::vector<uint8_t> bytes;  // what arrived for this request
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

    // Waits until time; false when stopped first.
    bool SleepUntil(Clock::time_point time);

    // GET every kPollPeriod until the hub answers with its record, or an
    // answer settles the wait (AnswerStreak), or no further answer could
    // arrive before deadline. At least one GET goes out. `unanswered` hears
    // of each answer after which polling goes on.
    using Unanswered = std::function<void(const HubReply&)>;
    HubReply AwaitRecord(Clock::time_point deadline, const Unanswered& unanswered = {});

private:
    HubReply Request(std::span<const uint8_t> frame, AwaitedReply awaited);

    SerialLink& m_link;
    const std::string m_port;
    const std::stop_token m_stop;
    const ByteTrace m_trace;
    // Shared with the link's reader, which may outlive a close by a moment.
    std::shared_ptr<SessionReceiver> m_receiver;
};

// Judges the answers to GET while a hub is awaited. A record, a port that has
// gone and a stop settle the wait; silence does not. One invalid answer may
// be noise from a hub powering up; a second in a row settles it.
class AnswerStreak {
public:
    bool Settles(const HubReply& reply);

private:
    int m_invalid = 0;
};

// The record in a GET's kReply.
HubConfigRecord ReplyRecord(const HubReply& reply);

}  // namespace marovel
