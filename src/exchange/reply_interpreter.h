// The reply interpreter: joins the blocks a serial link delivers into the
// reply gathered since an exchange started, and tells when the awaited
// reply is complete.
//
// There is no framing on the line: "OK" is known by its two bytes, the
// record by its 104. A reply is recognised only when, after some delivery,
// the running total meets the awaited length exactly; once the total has
// passed it (a stray byte before the reply, a line end behind it), nothing
// more is recognised until the reply is emptied, since the total only grows.
// The reply holds at most 2047 bytes and a zero byte behind them; of a
// delivery that would pass that, only what fits is kept.
//
// Both reply rules of the engine (exchange_reply.h, request_reply.h) keep
// their bytes in one of these.
#pragma once

#include <cstdint>
#include <span>

namespace marovel {

inline constexpr uint32_t kReplyBufferSize = 2048;  // at most 2047 bytes and a zero byte

enum class AwaitedReply {
    kNothing,  // deliveries are gathered, nothing is recognised
    kOk,       // "OK", the answer to SET
    kRecord,   // the 104-byte record, the answer to GET
};

enum class ReplyVerdict {
    kNone,    // this delivery completed nothing
    kOk,      // the total is exactly "OK"
    kNotOk,   // the total is two bytes, not "OK"
    kRecord,  // the total is exactly 104 bytes: the record
};

class ReplyInterpreter {
public:
    void Reset() {
        m_length = 0;
        m_buffer[0] = 0;
    }
    // Appends block to the bytes gathered, keeping what fits, stores a zero
    // byte behind them, and judges the new total.
    ReplyVerdict Append(std::span<const uint8_t> block, AwaitedReply awaited);
    std::span<const uint8_t> Gathered() const { return {m_buffer, m_length}; }

private:
    uint8_t m_buffer[kReplyBufferSize] = {};
    uint32_t m_length = 0;
};

}  // namespace marovel
