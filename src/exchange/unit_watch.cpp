#include "exchange/unit_watch.h"

#include "exchange/hub_timing.h"

namespace marovel {

UnitWatch::Event UnitWatch::OnSlot(const HubReply& reply, bool asked) {
    if (!reply.bytes.empty() || !reply.cleanLine) {
        m_quiet = 0;  // the hub, or what it left on the line, is not quiet
    }
    switch (reply.answer) {
        case HubAnswer::kPortGone:
            m_armed = true;
            m_streak = AnswerStreak();
            return Event::kPortGone;
        case HubAnswer::kStopped:
            return Event::kNothing;
        case HubAnswer::kSilent:
            if (!asked) {
                return Event::kNothing;  // a quiet line, but nothing was asked
            }
            break;
        case HubAnswer::kReply:
        case HubAnswer::kInvalid:
            break;
    }
    if (m_armed) {
        if (!m_streak.Settles(reply)) {
            return Event::kNothing;
        }
        m_armed = false;
        m_streak = AnswerStreak();
        return Event::kNewUnit;
    }
    if (reply.answer == HubAnswer::kSilent && ++m_quiet >= kQuietPolls) {
        m_armed = true;
        return Event::kReady;
    }
    return Event::kNothing;
}

}  // namespace marovel
