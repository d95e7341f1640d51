// marovel-cli's rule for a reply: each request's own bytes, judged on their
// own. One of the engine's two reply rules (exchange_reply.h is the
// window's); the engine keeps one of these per link.
//
// A request's reply is what arrives from the request until the next one, for
// at most its period, judged by the reply interpreter's rule: the total must
// meet the awaited length exactly ("OK", or the 104-byte record). It is
// settled as soon as it is complete or can no longer be (more bytes than
// awaited, two bytes other than "OK"). A reply that ends after kReplyWait is
// late: "OK" counts then as well, a record only when it is plausible
// (record_plausibility.h).
//
// There is no framing on the line, so a reply is whole only if the line was
// clean when its request went out: the period before ended with nothing or
// with exactly its complete reply, and no byte came while no period ran.
// Otherwise the first bytes may be the tail of an earlier reply, and no
// record is taken from them however many they are. The line is clean again
// after a period that ends with nothing. A listen is a period that awaits
// nothing: it gathers what comes, never settles, and runs to its end.
//
// Clock-free: every time is passed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "exchange/hub_reply.h"
#include "exchange/reply_interpreter.h"

namespace marovel {

class RequestReply {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // A new link: nothing on the line yet.
    void Restart();
    // Ends the period before and begins one, at now, for a request awaiting
    // `awaited` (or a listen, awaiting nothing) that lasts until `end`.
    void Begin(AwaitedReply awaited, Instant now, Instant end);
    // Bytes received at `now`: part of the period's reply while it runs,
    // else bytes that leave the line unclean.
    void Deliver(std::span<const uint8_t> bytes, Instant now);

    // Complete, or past being so: the total only grows. A listen never is.
    bool Settled() const;
    bool Clean() const;
    Instant End() const { return m_periodEnd; }
    // What the period gathered, judged; kStopped when the wait for it was
    // stopped before it settled.
    HubReply Judge(bool stopped) const;

private:
    size_t AwaitedLength() const;
    // Exactly the awaited reply, and nothing behind it.
    bool Complete() const;

    ReplyInterpreter m_reply;  // the current period's bytes
    AwaitedReply m_awaited = AwaitedReply::kNothing;
    ReplyVerdict m_verdict = ReplyVerdict::kNone;
    bool m_periodRuns = false;  // a period has begun since the link opened
    bool m_beganClean = true;
    bool m_strayBytes = false;  // bytes since the last period ended
    Instant m_periodStart;
    Instant m_periodEnd;
    Instant m_lastByteAt;
};

}  // namespace marovel
