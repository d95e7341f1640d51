/*
 * Begin opens a period, Deliver feeds its bytes to the interpreter, and Settled and Judge read the
 * outcome without changing it. What one period leaves behind decides, through Clean, whether the
 * next one's bytes can be trusted to start at a reply's first byte. Judge can therefore be called
 * at any point before the next Begin, which empties the reply.
 */
#include "exchange/request_reply.h"

#include "config/hub_config_record.h"
#include "config/record_plausibility.h"
#include "exchange/hub_timing.h"

namespace marovel {

void RequestReply::Restart() {
    m_reply.Reset();
    m_periodRuns = false;
    m_strayBytes = false;
    m_verdict = ReplyVerdict::kNone;
}

void RequestReply::Begin(AwaitedReply awaited, Instant now, Instant end) {
    // Has to come first: Clean reads the old period's bytes, verdict and awaited kind, which the
    // lines below overwrite.
    m_beganClean = Clean();
    m_strayBytes = false;
    m_reply.Reset();
    m_awaited = awaited;
    m_verdict = ReplyVerdict::kNone;
    m_periodStart = now;
    m_periodEnd = end;
    m_periodRuns = true;
}

void RequestReply::Deliver(std::span<const uint8_t> bytes, Instant now) {
    if (!m_periodRuns || now > m_periodEnd) {
        m_strayBytes = true;  // no period runs: the next one begins dirty
        return;
    }
    const ReplyVerdict verdict = m_reply.Append(bytes, m_awaited);
    // A later kNone does not erase a verdict: "OK" and then "\r" leaves kOk standing at 3 bytes,
    // which is why Complete compares the length too.
    if (verdict != ReplyVerdict::kNone) {
        m_verdict = verdict;
    }
    m_lastByteAt = now;
}

size_t RequestReply::AwaitedLength() const {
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

bool RequestReply::Complete() const {
    return (m_verdict == ReplyVerdict::kOk || m_verdict == ReplyVerdict::kRecord) &&
           m_reply.Gathered().size() == AwaitedLength();
}

bool RequestReply::Settled() const {
    if (m_awaited == AwaitedReply::kNothing) {
        return false;
    }
    return Complete() || m_verdict == ReplyVerdict::kNotOk ||
           m_reply.Gathered().size() > AwaitedLength();
}

bool RequestReply::Clean() const {
    if (m_strayBytes) {
        return false;
    }
    // A complete reply counts only if its own period began clean; otherwise its bytes may include
    // an earlier tail, with its own end still to come.
    return !m_periodRuns || m_reply.Gathered().empty() || (m_beganClean && Complete());
}

HubReply RequestReply::Judge(bool stopped) const {
    HubReply reply;
    const auto gathered = m_reply.Gathered();
    reply.bytes.assign(gathered.begin(), gathered.end());
    reply.cleanLine = m_beganClean;
    // Begin leaves m_lastByteAt alone, so without bytes it may belong to an earlier period.
    if (!reply.bytes.empty()) {
        reply.lastByteAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_lastByteAt - m_periodStart);
        reply.late = m_lastByteAt - m_periodStart > kReplyWait;
    }
    if (stopped) {
        reply.answer = HubAnswer::kStopped;
    } else if (reply.bytes.empty()) {
        // Silence is tested before the unclean start, so an empty period is kSilent even then,
        // with cleanLine still false.
        reply.answer = HubAnswer::kSilent;
    } else if (!m_beganClean) {
        reply.answer = HubAnswer::kInvalid;
        reply.flaw = ReplyFlaw::kEarlierReply;
    } else if (!Complete()) {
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

}  // namespace marovel
