#include "exchange/reply_interpreter.h"

#include <algorithm>
#include <cstring>

#include "config/hub_config_record.h"

namespace marovel {

ReplyVerdict AppendReply(uint8_t (&buffer)[kReplyBufferSize], uint32_t& length,
                         std::span<const uint8_t> block, AwaitedReply awaited) {
    const uint32_t room = (kReplyBufferSize - 1) - std::min(length, kReplyBufferSize - 1);
    const auto n = static_cast<uint32_t>(std::min<size_t>(block.size(), room));
    std::memcpy(buffer + length, block.data(), n);
    length += n;
    buffer[length] = 0;

    switch (awaited) {
        case AwaitedReply::kOk:
            if (length == sizeof kOkReply) {
                return std::memcmp(buffer, kOkReply, sizeof kOkReply) == 0 ? ReplyVerdict::kOk
                                                                           : ReplyVerdict::kNotOk;
            }
            return ReplyVerdict::kNone;
        case AwaitedReply::kRecord:
            return length == kRecordSize ? ReplyVerdict::kRecord : ReplyVerdict::kNone;
        case AwaitedReply::kNothing:
            return ReplyVerdict::kNone;
    }
    return ReplyVerdict::kNone;
}

}  // namespace marovel
