// The station's rule for telling one hub from the next on a port that it
// polls (cli/provision_command.h): which answer is a new unit, and when the
// port is ready for the next.
//
// A port starts armed: its next answer is a new unit, be it the record or
// kInvalidAnswersToSettle invalid answers in a row (AnswerStreak, as when a
// hub is awaited). Once a unit has been taken up the port is re-armed only
// after kQuietPolls GETs in a row have found the line quiet: the unit's
// window has closed, or it was unplugged. So neither a restart after RESET
// nor a lost reply makes two units of one hub. A port that has gone is
// armed again for whatever comes back. Clock-free; one per port.
#pragma once

#include "exchange/hub_reply.h"

namespace marovel {

class UnitWatch {
public:
    enum class Event {
        kNothing,
        kNewUnit,   // the answer is a new unit's: take it up
        kReady,     // the last unit has gone quiet; the port takes the next
        kPortGone,  // the port has gone
    };

    // One poll slot's answer; asked: the slot sent GET rather than listened.
    Event OnSlot(const HubReply& reply, bool asked);

private:
    bool m_armed = true;  // the next answer is a new unit
    AnswerStreak m_streak;
    int m_quiet = 0;  // GETs in a row without a byte since the last unit
};

}  // namespace marovel
