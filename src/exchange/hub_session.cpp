/*
 * Runs one hub conversation by blocking the caller while a second thread feeds in received bytes.
 * Each request asks the engine for a first batch of actions, and Drive carries them out in order,
 * feeding write results and wake-ups back in until a Done brings the reply. The engine is shared
 * between the two threads, so every call into it goes through SessionReceiver, which holds the
 * mutex. Port writes and trace calls happen outside that lock.
 */
#include "exchange/hub_session.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <type_traits>
#include <utility>

#include "exchange/hub_engine.h"
#include "link/port_presence.h"

namespace marovel {

// The link's receiver: hands the engine what arrives, at the time it
// arrives, and wakes the session waiting for a reply. The engine lives here,
// under the one lock, so the reader never touches it while the session does.
class SessionReceiver final : public RxSink {
public:
    SessionReceiver(std::string port, ByteTrace trace)
        : m_trace(std::move(trace)),
          m_engine(ReplyRule::kPerRequest, [port = std::move(port)] { return PortPresent(port); }) {
    }

    // Runs on the link reader's thread. The length is capped at the block's capacity, so the span
    // cannot run past the data. The engine's returned actions are dropped here: the waiting
    // session learns of a finished reply through ReplySettled and collects the outcome from
    // OnWake.
    void Deliver(const RxBlock& block) override {
        const std::span<const uint8_t> bytes(block.data, std::min(block.length, kRxBlockCapacity));
        if (m_trace) {
            m_trace(TraceDirection::kReceived, bytes);
        }
        const auto now = HubSession::Clock::now();
        {
            std::lock_guard lock(m_mutex);
            m_engine.OnBytes(bytes, now);
        }
        // Notifying after the lock is released lets the woken session take the mutex without first
        // blocking on this thread.
        m_arrived.notify_all();
    }

    // Hands the engine an event under the lock.
    template <typename Event>
    Actions Locked(Event event) {
        std::lock_guard lock(m_mutex);
        return event(m_engine);
    }

    // Waits until `at`, a settled reply or a stop, and hands the engine the
    // wake-up or the stop.
    Actions Wait(HubSession::Clock::time_point at, const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        // Each delivery wakes this wait, but a partial reply leaves the predicate false and the
        // wait resumes. The result is the predicate's last value, so a reply that has settled is
        // still judged when a stop comes at the same moment; a plain timeout also goes to OnWake.
        const bool settled =
            m_arrived.wait_until(lock, stop, at, [this] { return m_engine.ReplySettled(); });
        if (!settled && stop.stop_requested()) {
            return m_engine.OnStop();
        }
        return m_engine.OnWake(HubSession::Clock::now());
    }

    // Waits until time or a stop; false when stopped first.
    bool Sleep(HubSession::Clock::time_point time, const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        // The constant false predicate keeps arriving bytes, which notify the same condition
        // variable, from cutting the sleep short.
        m_arrived.wait_until(lock, stop, time, [] { return false; });
        return !stop.stop_requested();
    }

    bool LineClean() const {
        std::lock_guard lock(m_mutex);
        return m_engine.LineClean();
    }

private:
    const ByteTrace m_trace;
    mutable std::mutex m_mutex;
    // The _any variant is needed for the waits that take a stop token.
    std::condition_variable_any m_arrived;
    // Guarded by m_mutex; reach it only with the lock held.
    HubEngine m_engine;
};

HubSession::HubSession(SerialLink& link, std::string port, std::stop_token stop, ByteTrace trace,
                       StepTrace steps)
    : m_link(link),
      m_port(std::move(port)),
      m_stop(std::move(stop)),
      m_trace(std::move(trace)),
      m_steps(std::move(steps)),
      m_receiver(std::make_shared<SessionReceiver>(m_port, m_trace)) {}

HubSession::~HubSession() {
    Close();
}

bool HubSession::Open() {
    // The engine must be told before the port opens: the reader may deliver as soon as it is open,
    // and those bytes have to count against the new link.
    m_receiver->Locked([](HubEngine& engine) {
        engine.LinkOpened();
        return Actions();
    });
    return m_link.Open(HubLinkSettings(m_receiver), m_port);
}

void HubSession::Close() {
    m_link.Close();
}

bool HubSession::LineClean() const {
    return m_receiver->LineClean();
}

// Follow-up actions join the back of the queue, so those already returned are carried out first.
// Done ends the loop at once and discards anything still queued. When asked is given, it records
// whether the last step sent a frame or only listened.
HubReply HubSession::Drive(Actions first, const Unanswered& unanswered, bool* asked) {
    std::deque<Action> todo(first.begin(), first.end());
    const auto then = [&todo](Actions more) { todo.insert(todo.end(), more.begin(), more.end()); };
    while (!todo.empty()) {
        // The action is taken out of the queue before it is handled, so the pointers into it stay
        // valid while new actions are appended.
        const Action action = std::move(todo.front());
        todo.pop_front();
        if (const auto* done = std::get_if<Done>(&action)) {
            return done->reply;
        }
        if (const auto* send = std::get_if<SendFrame>(&action)) {
            if (asked != nullptr) {
                *asked = true;
            }
            // Checked right before the write, so a stop noticed here keeps the frame off the line.
            if (m_stop.stop_requested()) {
                return {HubAnswer::kStopped, {}};
            }
            if (m_trace) {
                m_trace(TraceDirection::kSent, send->bytes);
            }
            // A partial write counts as refused. The lock is not held meanwhile, so the reader can
            // deliver during the write.
            const bool sent = m_link.Write(send->bytes) == send->bytes.size();
            then(m_receiver->Locked([sent](HubEngine& engine) { return engine.OnSent(sent); }));
        } else if (std::holds_alternative<Listening>(action)) {
            if (asked != nullptr) {
                *asked = false;
            }
            if (m_stop.stop_requested()) {
                return {HubAnswer::kStopped, {}};
            }
            if (m_steps) {
                m_steps(
                    "listening until the next poll instead of GET: bytes of an earlier reply "
                    "may still be arriving");
            }
        } else if (const auto* wake = std::get_if<WakeAt>(&action)) {
            // The only place where Drive waits for a reply; the lock is released while it sleeps.
            then(m_receiver->Wait(wake->at, m_stop));
        } else if (const auto* answer = std::get_if<marovel::Unanswered>(&action)) {
            if (unanswered) {
                unanswered(answer->reply);
            }
        }
        // The window's actions (ports, timers, notices) do not come under this rule.
    }
    return {HubAnswer::kStopped, {}};  // the engine ended nothing: not reached
}

HubReply HubSession::Get() {
    // A stop already requested returns before the engine is touched, so no request is begun that
    // nobody would drive to its end.
    if (m_stop.stop_requested()) {
        return {HubAnswer::kStopped, {}};
    }
    const auto now = Clock::now();
    return Drive(m_receiver->Locked([now](HubEngine& engine) { return engine.Get(now); }));
}

HubReply HubSession::Set(const HubConfigRecord& record) {
    if (m_stop.stop_requested()) {
        return {HubAnswer::kStopped, {}};
    }
    const auto now = Clock::now();
    return Drive(
        m_receiver->Locked([&record, now](HubEngine& engine) { return engine.Set(record, now); }));
}

HubReply HubSession::Reset() {
    if (m_stop.stop_requested()) {
        return {HubAnswer::kStopped, {}};
    }
    const auto now = Clock::now();
    return Drive(m_receiver->Locked([now](HubEngine& engine) { return engine.Reset(now); }));
}

HubReply HubSession::Listen(Clock::time_point until) {
    if (m_stop.stop_requested()) {
        return {HubAnswer::kStopped, {}};
    }
    const auto now = Clock::now();
    return Drive(
        m_receiver->Locked([now, until](HubEngine& engine) { return engine.Listen(now, until); }));
}

// Drive fills in asked as it meets a SendFrame or a Listening, which tells the caller whether
// silence means an unanswered GET or just a quiet line.
HubSession::SlotAnswer HubSession::PollSlot(Clock::time_point slot) {
    SlotAnswer answer;
    const auto now = Clock::now();
    answer.reply = Drive(
        m_receiver->Locked([slot, now](HubEngine& engine) { return engine.PollSlot(slot, now); }),
        {}, &answer.asked);
    return answer;
}

bool HubSession::SleepUntil(Clock::time_point time) {
    return m_receiver->Sleep(time, m_stop);
}

HubReply HubSession::AwaitRecord(Clock::time_point start, Clock::time_point deadline,
                                 const Unanswered& unanswered) {
    const auto now = Clock::now();
    return Drive(m_receiver->Locked([start, deadline, now](HubEngine& engine) {
        return engine.AwaitRecord(start, deadline, now);
    }),
                 unanswered);
}

}  // namespace marovel
