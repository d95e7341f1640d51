/*
 * Passes each delivery to the interpreter and turns its verdict into the flag, handing back a copy
 * of the record when one completes.
 */
#include "exchange/exchange_reply.h"

#include <algorithm>

namespace marovel {

void ExchangeReply::Restart() {
    m_reply.Reset();
    m_recordShown = false;
}

std::optional<std::array<uint8_t, kRecordSize>> ExchangeReply::Deliver(
    std::span<const uint8_t> bytes, AwaitedReply awaited) {
    switch (m_reply.Append(bytes, awaited)) {
        case ReplyVerdict::kOk:
            m_replyOk = true;
            break;
        case ReplyVerdict::kNotOk:
            m_replyOk = false;
            break;
        case ReplyVerdict::kRecord: {
            m_replyOk = true;
            m_recordShown = true;
            std::array<uint8_t, kRecordSize> record;
            // Relies on kRecord meaning that at least kRecordSize bytes are gathered.
            std::copy_n(m_reply.Gathered().begin(), kRecordSize, record.begin());
            return record;
        }
        case ReplyVerdict::kNone:
            // Without a verdict the flag stays as it was.
            break;
    }
    return std::nullopt;
}

}  // namespace marovel
