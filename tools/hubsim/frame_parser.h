// The simulated hub's frame parser: cuts the bytes the hub receives into
// the PC's commands ("SET " + 104-byte record, "GET", "RESET"). Anything else
// is garbage, skipped up to the next byte that could begin a command. A pure
// function over bytes, tested with a table of byte streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace marovel::hubsim {

using Bytes = std::vector<uint8_t>;

enum class FrameKind { kSet, kGet, kReset, kGarbage };
inline constexpr size_t kFrameKindCount = 4;
std::string_view FrameKindName(FrameKind kind);  // "SET", "GET", "RESET", "garbage"

struct ParsedFrame {
    FrameKind kind;
    Bytes bytes;  // as received, command included

    friend bool operator==(const ParsedFrame&, const ParsedFrame&) = default;
};

// Moves every complete frame out of `in` into `out`, logging unmatched runs
// as garbage, and leaves only the start of an incomplete frame behind.
void ParseFrames(Bytes& in, std::vector<ParsedFrame>& out);

}  // namespace marovel::hubsim
