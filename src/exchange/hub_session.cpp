#include "exchange/hub_session.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "config/record_codec.h"
#include "link/port_presence.h"

namespace marovel {

// The link's receiver: gathers each request's reply and wakes the waiting
// session when a delivery may have settled it.
class SessionReceiver final : public RxSink {
public:
    explicit SessionReceiver(ByteTrace trace) : m_trace(std::move(trace)) {}

    void Deliver(const RxBlock& block) override {
        const std::span<const uint8_t> bytes(block.data, std::min(block.length, kRxBlockCapacity));
        if (m_trace) {
            m_trace(TraceDirection::kReceived, bytes);
        }
        {
            std::lock_guard lock(m_mutex);
            const ReplyVerdict verdict = m_reply.Append(bytes, m_awaited);
            if (verdict != ReplyVerdict::kNone) {
                m_verdict = verdict;
            }
        }
        m_arrived.notify_all();
    }

    // Empties the reply before a request.
    void Expect(AwaitedReply awaited) {
        std::lock_guard lock(m_mutex);
        m_reply.Reset();
        m_awaited = awaited;
        m_verdict = ReplyVerdict::kNone;
    }

    // Waits until the reply is settled, the deadline passes or a stop comes;
    // then returns what arrived and whether it is the awaited reply.
    HubReply Wait(HubSession::Clock::time_point deadline, const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        const bool settled =
            m_arrived.wait_until(lock, stop, deadline, [this] { return Settled(); });
        HubReply reply;
        const auto gathered = m_reply.Gathered();
        reply.bytes.assign(gathered.begin(), gathered.end());
        if (m_verdict == ReplyVerdict::kOk || m_verdict == ReplyVerdict::kRecord) {
            reply.answer = HubAnswer::kReply;
        } else if (!settled && stop.stop_requested()) {
            reply.answer = HubAnswer::kStopped;
        } else {
            reply.answer = reply.bytes.empty() ? HubAnswer::kSilent : HubAnswer::kInvalid;
        }
        return reply;
    }

    // Waits until time or a stop; false when stopped first.
    bool Sleep(HubSession::Clock::time_point time, const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_until(lock, stop, time, [] { return false; });
        return !stop.stop_requested();
    }

private:
    // Complete, or past being so: the total only grows.
    bool Settled() const {
        const size_t awaitedLength = m_awaited == AwaitedReply::kOk ? sizeof kOkReply : kRecordSize;
        return m_verdict != ReplyVerdict::kNone || m_reply.Gathered().size() > awaitedLength;
    }

    const ByteTrace m_trace;
    std::mutex m_mutex;
    std::condition_variable_any m_arrived;
    ReplyInterpreter m_reply;
    AwaitedReply m_awaited = AwaitedReply::kNothing;
    ReplyVerdict m_verdict = ReplyVerdict::kNone;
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
    return m_link.Open(HubLinkSettings(m_receiver), m_port.c_str()) != 0;
}

void HubSession::Close() {
    m_link.Close();
}

HubReply HubSession::Request(std::span<const uint8_t> frame, AwaitedReply awaited) {
    m_receiver->Expect(awaited);
    if (m_stop.stop_requested()) {
        return {HubAnswer::kStopped, {}};
    }
    if (m_trace) {
        m_trace(TraceDirection::kSent, frame);
    }
    const auto count = static_cast<uint32_t>(frame.size());
    if (m_link.Write(frame.data(), count) != count) {
        return {HubAnswer::kPortGone, {}};
    }
    if (awaited == AwaitedReply::kNothing) {
        return {HubAnswer::kReply, {}};
    }
    HubReply reply = m_receiver->Wait(Clock::now() + kReplyWait, m_stop);
    if (reply.answer == HubAnswer::kSilent && !PortPresent(m_port)) {
        reply.answer = HubAnswer::kPortGone;
    }
    return reply;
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

bool HubSession::SleepUntil(Clock::time_point time) {
    return m_receiver->Sleep(time, m_stop);
}

HubReply HubSession::AwaitRecord(Clock::time_point deadline, const Unanswered& unanswered) {
    AnswerStreak streak;
    Clock::time_point sendAt = Clock::now();
    for (;;) {
        HubReply reply = Get();
        if (streak.Settles(reply)) {
            return reply;
        }
        sendAt += kPollPeriod;
        if (sendAt + kReplyWait > deadline) {
            return reply;  // the next answer could not come in time
        }
        if (unanswered) {
            unanswered(reply);
        }
        if (!SleepUntil(sendAt)) {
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
