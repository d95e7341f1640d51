#include "exchange/hub_session.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "config/record_codec.h"
#include "config/record_plausibility.h"
#include "link/port_presence.h"

namespace marovel {

// The link's receiver: gathers each period's bytes, keeps account of whether
// the line is clean, and wakes the waiting session when a delivery may have
// settled a reply.
class SessionReceiver final : public RxSink {
public:
    using Clock = HubSession::Clock;

    explicit SessionReceiver(ByteTrace trace) : m_trace(std::move(trace)) {}

    void Deliver(const RxBlock& block) override {
        const std::span<const uint8_t> bytes(block.data, std::min(block.length, kRxBlockCapacity));
        if (m_trace) {
            m_trace(TraceDirection::kReceived, bytes);
        }
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            if (m_periodRuns && now <= m_periodEnd) {
                const ReplyVerdict verdict = m_reply.Append(bytes, m_awaited);
                if (verdict != ReplyVerdict::kNone) {
                    m_verdict = verdict;
                }
                m_lastByteAt = now;
            } else {
                m_strayBytes = true;  // no period runs: the next one begins dirty
            }
        }
        m_arrived.notify_all();
    }

    // A new link: nothing on the line yet.
    void Restart() {
        std::lock_guard lock(m_mutex);
        m_reply.Reset();
        m_periodRuns = false;
        m_strayBytes = false;
        m_verdict = ReplyVerdict::kNone;
    }

    // Ends the period before and begins one for a request (or a listen,
    // awaiting nothing) that lasts until `end` or the next Begin.
    void Begin(AwaitedReply awaited, Clock::time_point end) {
        std::lock_guard lock(m_mutex);
        m_beganClean = CleanLocked();
        m_strayBytes = false;
        m_reply.Reset();
        m_awaited = awaited;
        m_verdict = ReplyVerdict::kNone;
        m_periodStart = Clock::now();
        m_periodEnd = end;
        m_periodRuns = true;
    }

    bool Clean() const {
        std::lock_guard lock(m_mutex);
        return CleanLocked();
    }

    // Waits until the reply is settled, the period ends or a stop comes, and
    // judges what arrived.
    HubReply Wait(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        const bool settled =
            m_arrived.wait_until(lock, stop, m_periodEnd, [this] { return SettledLocked(); });
        HubReply reply;
        const auto gathered = m_reply.Gathered();
        reply.bytes.assign(gathered.begin(), gathered.end());
        reply.cleanLine = m_beganClean;
        if (!reply.bytes.empty()) {
            reply.lastByteAfter =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_lastByteAt - m_periodStart);
            reply.late = m_lastByteAt - m_periodStart > kReplyWait;
        }
        if (!settled && stop.stop_requested()) {
            reply.answer = HubAnswer::kStopped;
        } else if (reply.bytes.empty()) {
            reply.answer = HubAnswer::kSilent;
        } else if (!m_beganClean) {
            reply.answer = HubAnswer::kInvalid;
            reply.flaw = ReplyFlaw::kEarlierReply;
        } else if (!CompleteLocked()) {
            reply.answer = HubAnswer::kInvalid;
        } else if (m_awaited == AwaitedReply::kRecord && reply.late &&
                   !PlausibleRecord(ReplyRecord({HubAnswer::kReply, reply.bytes}))) {
            reply.answer = HubAnswer::kInvalid;
            reply.flaw = ReplyFlaw::kUnusualLate;
        } else {
            reply.answer = HubAnswer::kReply;
        }
        return reply;
    }

    // Waits until time or a stop; false when stopped first.
    bool Sleep(Clock::time_point time, const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_until(lock, stop, time, [] { return false; });
        return !stop.stop_requested();
    }

private:
    size_t AwaitedLength() const {
        switch (m_awaited) {
            case AwaitedReply::kOk:
                return sizeof kOkReply;
            case AwaitedReply::kRecord:
                return kRecordSize;
            case AwaitedReply::kNothing:
                break;
        }
        return 0;
    }

    // Exactly the awaited reply, and nothing behind it.
    bool CompleteLocked() const {
        return (m_verdict == ReplyVerdict::kOk || m_verdict == ReplyVerdict::kRecord) &&
               m_reply.Gathered().size() == AwaitedLength();
    }

    // Complete, or past being so: the total only grows. A listen awaits
    // nothing and runs to its end.
    bool SettledLocked() const {
        if (m_awaited == AwaitedReply::kNothing) {
            return false;
        }
        return CompleteLocked() || m_verdict == ReplyVerdict::kNotOk ||
               m_reply.Gathered().size() > AwaitedLength();
    }

    bool CleanLocked() const {
        if (m_strayBytes) {
            return false;
        }
        return !m_periodRuns || m_reply.Gathered().empty() || (m_beganClean && CompleteLocked());
    }

    const ByteTrace m_trace;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_arrived;
    ReplyInterpreter m_reply;  // the current period's bytes
    AwaitedReply m_awaited = AwaitedReply::kNothing;
    ReplyVerdict m_verdict = ReplyVerdict::kNone;
    bool m_periodRuns = false;  // a period has begun since the link opened
    bool m_beganClean = true;
    bool m_strayBytes = false;  // bytes since the last period ended
    Clock::time_point m_periodStart;
    Clock::time_point m_periodEnd;
    Clock::time_point m_lastByteAt;
};

namespace {

std::span<const uint8_t> FrameBytes(const void* frame, size_t size) {
    return {static_cast<const uint8_t*>(frame), size};
}

}  // namespace

HubSession::HubSession(SerialLink& link, std::string port, std::stop_token stop, ByteTrace trace)
    : m_link(link),
      m_port(std::move(port)),
      m_stop(std::move(stop)),
      m_trace(std::move(trace)),
      m_receiver(std::make_shared<SessionReceiver>(m_trace)) {}

HubSession::~HubSession() {
    Close();
}

bool HubSession::Open() {
    m_receiver->Restart();
    return m_link.Open(HubLinkSettings(m_receiver), m_port);
}

void HubSession::Close() {
    m_link.Close();
}

bool HubSession::LineClean() const {
    return m_receiver->Clean();
}

HubReply HubSession::PortGoneIfSilent(HubReply reply) const {
    if (reply.answer == HubAnswer::kSilent && !PortPresent(m_port)) {
        reply.answer = HubAnswer::kPortGone;
    }
    return reply;
}

HubReply HubSession::Request(std::span<const uint8_t> frame, AwaitedReply awaited) {
    if (m_stop.stop_requested()) {
        return {HubAnswer::kStopped, {}};
    }
    m_receiver->Begin(awaited, Clock::now() + kReplyPeriod);
    if (m_trace) {
        m_trace(TraceDirection::kSent, frame);
    }
    if (m_link.Write(frame) != frame.size()) {
        return {HubAnswer::kPortGone, {}};
    }
    if (awaited == AwaitedReply::kNothing) {
        return {HubAnswer::kReply, {}};
    }
    return PortGoneIfSilent(m_receiver->Wait(m_stop));
}

HubReply HubSession::Get() {
    return Request(FrameBytes(kGetFrame, sizeof kGetFrame), AwaitedReply::kRecord);
}

HubReply HubSession::Set(const HubConfigRecord& record) {
    const SetFrame frame = MakeSetFrame(record);
    return Request(FrameBytes(&frame, sizeof frame), AwaitedReply::kOk);
}

HubReply HubSession::Reset() {
    return Request(FrameBytes(kResetFrame, sizeof kResetFrame), AwaitedReply::kNothing);
}

HubReply HubSession::Listen(Clock::time_point until) {
    if (m_stop.stop_requested()) {
        return {HubAnswer::kStopped, {}};
    }
    m_receiver->Begin(AwaitedReply::kNothing, until);
    HubReply heard = m_receiver->Wait(m_stop);
    heard.late = false;  // nothing was asked for: whatever came is left over
    if (heard.answer == HubAnswer::kInvalid) {
        heard.flaw = ReplyFlaw::kEarlierReply;
    }
    return PortGoneIfSilent(std::move(heard));
}

bool HubSession::SleepUntil(Clock::time_point time) {
    return m_receiver->Sleep(time, m_stop);
}

HubReply HubSession::AwaitRecord(Clock::time_point start, Clock::time_point deadline,
                                 const Unanswered& unanswered) {
    AnswerStreak streak;
    HubReply told;
    for (Clock::time_point slot = start;;) {
        const bool ask = LineClean();
        HubReply reply = ask ? Get() : Listen(slot + kPollPeriod);
        if (ask || reply.answer != HubAnswer::kSilent) {
            if (streak.Settles(reply)) {
                return reply;
            }
            told = reply;
        }
        slot += kPollPeriod;
        if (slot > deadline) {
            return told;
        }
        if (ask && unanswered) {
            unanswered(reply);
        }
        if (!SleepUntil(slot)) {
            return {HubAnswer::kStopped, {}};
        }
    }
}

bool AnswerStreak::Settles(const HubReply& reply) {
    switch (reply.answer) {
        case HubAnswer::kSilent:
            m_invalid = 0;
            return false;
        case HubAnswer::kInvalid:
            return ++m_invalid >= 2;
        default:
            return true;
    }
}

HubConfigRecord ReplyRecord(const HubReply& reply) {
    HubConfigRecord record{};
    if (reply.bytes.size() == kRecordSize) {
        record =
            RecordFromBytes(std::span<const uint8_t, kRecordSize>(reply.bytes.data(), kRecordSize));
    }
    return record;
}

}  // namespace marovel
