/*
 * Judges whether an answer ends the wait for a hub, and turns a reply's bytes into a record.
 */
#include "exchange/hub_reply.h"

#include <span>

#include "config/record_codec.h"
#include "exchange/hub_timing.h"

namespace marovel {

bool AnswerStreak::Settles(const HubReply& reply) {
    switch (reply.answer) {
        case HubAnswer::kSilent:
            // Silence breaks the run: with a limit of 2, invalid, silent, invalid does not settle.
            m_invalid = 0;
            return false;
        case HubAnswer::kInvalid:
            return ++m_invalid >= kInvalidAnswersToSettle;
        default:
            return true;
    }
}

// Any size but kRecordSize yields a value-initialised record, not an error, so check for kReply
// first.
HubConfigRecord ReplyRecord(const HubReply& reply) {
    HubConfigRecord record{};
    if (reply.bytes.size() == kRecordSize) {
        record =
            RecordFromBytes(std::span<const uint8_t, kRecordSize>(reply.bytes.data(), kRecordSize));
    }
    return record;
}

}  // namespace marovel
