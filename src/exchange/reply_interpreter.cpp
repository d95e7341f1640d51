/*
 * Adds each delivery to one zero-terminated buffer and judges the total by length first, then "OK"
 * by its bytes; Reset has to come between two exchanges.
 */
#include "exchange/reply_interpreter.h"

#include <algorithm>
#include <cstring>

#include "config/hub_config_record.h"

namespace marovel {

ReplyVerdict ReplyInterpreter::Append(std::span<const uint8_t> block, AwaitedReply awaited) {
    // The last byte stays free for the zero: with 2040 bytes gathered, a block of 10 finds room
    // for 7 and the total stops at 2047.
    const uint32_t room = (kReplyBufferSize - 1) - std::min(m_length, kReplyBufferSize - 1);
    const auto n = static_cast<uint32_t>(std::min<size_t>(block.size(), room));
    std::memcpy(m_buffer + m_length, block.data(), n);
    m_length += n;
    m_buffer[m_length] = 0;

    switch (awaited) {
        case AwaitedReply::kOk:
            // "O" then "K" gives kNone, then kOk; "OK\r" in one block jumps from 0 to 3 and gives
            // kNone.
            if (m_length == sizeof kOkReply) {
                return std::memcmp(m_buffer, kOkReply, sizeof kOkReply) == 0 ? ReplyVerdict::kOk
                                                                             : ReplyVerdict::kNotOk;
            }
            return ReplyVerdict::kNone;
        case AwaitedReply::kRecord:
            return m_length == kRecordSize ? ReplyVerdict::kRecord : ReplyVerdict::kNone;
        case AwaitedReply::kNothing:
            return ReplyVerdict::kNone;
    }
    return ReplyVerdict::kNone;
}

}  // namespace marovel
