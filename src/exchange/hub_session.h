// HubSession: a conversation with one hub, blocking, for programs without a
// window (marovel-cli and its station). It drives the engine (hub_engine.h)
// under marovel-cli's rule: the caller's thread starts a request, writes its
// frame and waits, with a deadline, while the serial link's reader hands the
// engine what arrives; the request returns its reply as the engine judges it
// (request_reply.h).
//
// The hub takes configuration, and answers at all, only during the first
// 3 s after power-up. So a program first polls with GET, every kPollPeriod
// as the window's Read does, until the hub answers with its record
// (AwaitRecord); from that answer on it acts at once, while the window is
// open: SET with "OK" expected, GET to read back, RESET to restart
// (hub_write.h puts them together). A poll slot listens instead of asking
// while the line is not clean, so that a tail still on its way never meets
// the head of a new reply. Silence is checked against the port's node, so
// that an adapter pulled out is told from a hub that does not answer.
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
#include <string_view>
#include <vector>

#include "config/hub_config_record.h"
#include "exchange/engine_actions.h"
#include "exchange/hub_reply.h"
#include "exchange/hub_timing.h"
#include "link/serial_link.h"

namespace marovel {

enum class TraceDirection { kSent, kReceived };
// Every byte sent and received, as it goes and comes.
using ByteTrace = std::function<void(TraceDirection, std::span<const uint8_t>)>;
// A step that moves no byte, such as a poll slot that only listens.
using StepTrace = std::function<void(std::string_view text)>;

class SessionReceiver;

class HubSession {
public:
    using Clock = std::chrono::steady_clock;

    HubSession(SerialLink& link, std::string port, std::stop_token stop, ByteTrace trace = {},
               StepTrace steps = {});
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

    // One poll slot beginning at `slot`: GET while the line is clean, else a
    // listen until the slot's end (asked false).
    struct SlotAnswer {
        HubReply reply;
        bool asked = true;
    };
    SlotAnswer PollSlot(Clock::time_point slot);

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
    // Carries out the engine's actions until it is done, waiting in between.
    HubReply Drive(Actions actions, const Unanswered& unanswered = {}, bool* asked = nullptr);

    SerialLink& m_link;
    const std::string m_port;
    const std::stop_token m_stop;
    const ByteTrace m_trace;
    const StepTrace m_steps;
    // The engine with its lock, shared with the link's reader, which may
    // outlive a close by a moment.
    std::shared_ptr<SessionReceiver> m_receiver;
};

}  // namespace marovel
