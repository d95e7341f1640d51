// Feeds the reply interpreter arbitrary sequences of blocks, of any length up
// to 4096 and any split, awaiting either reply, and checks it against a plain
// model: the reply keeps the first 2047 bytes gathered with a zero byte
// behind them, and after each delivery a reply is recognised exactly when
// the total is its length. Each block lives in its own heap allocation of its
// exact size, so AddressSanitizer catches a read past it.
//
// Input: byte 0 picks what is awaited (0 nothing, 1 "OK", 2 the record);
// then blocks of [length low][length high][data...].
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "exchange/reply_interpreter.h"

using namespace marovel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto awaited = static_cast<AwaitedReply>(data[0] % 3);
    ReplyInterpreter reply;
    std::string model;  // every byte delivered
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t claimed = (data[at] | (data[at + 1] << 8)) % 4097;
        at += 2;
        const size_t length = std::min(claimed, size - at);
        auto block = std::make_unique<uint8_t[]>(length);
        std::memcpy(block.get(), data + at, length);
        at += length;

        model.append(reinterpret_cast<const char*>(block.get()), length);
        const ReplyVerdict verdict = reply.Append({block.get(), length}, awaited);

        const size_t kept = std::min<size_t>(model.size(), kReplyBufferSize - 1);
        const auto gathered = reply.Gathered();
        if (gathered.size() != kept || std::memcmp(gathered.data(), model.data(), kept) != 0 ||
            gathered.data()[kept] != 0) {
            __builtin_trap();
        }
        // Judged after every delivery on the total alone.
        ReplyVerdict expected = ReplyVerdict::kNone;
        if (awaited == AwaitedReply::kOk && kept == 2) {
            expected = model.compare(0, 2, "OK") == 0 ? ReplyVerdict::kOk : ReplyVerdict::kNotOk;
        } else if (awaited == AwaitedReply::kRecord && kept == 104) {
            expected = ReplyVerdict::kRecord;
        }
        if (verdict != expected) {
            __builtin_trap();
        }
    }
    return 0;
}
