/*
 * Cuts a byte buffer into command frames and runs of garbage in one pass from the front. At each
 * position MatchAt compares the input with the command table: a complete match becomes a frame, a
 * partial one ends the pass, and a mismatch opens or extends a garbage run. Bytes already turned
 * into frames are erased at the end, so a caller appends new input to the same buffer and calls
 * again.
 */
#include "hubsim/frame_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "config/hub_config_record.h"

namespace marovel::hubsim {
namespace {

struct Command {
    FrameKind kind;
    std::string_view prefix;
    size_t length;  // whole frame
};

// Only SET's prefix is shorter than its frame, so its record bytes are taken whatever they hold.
constexpr Command kCommands[] = {
    {FrameKind::kSet, std::string_view(kSetCommand, sizeof kSetCommand), kSetFrameSize},
    {FrameKind::kGet, std::string_view(kGetFrame, sizeof kGetFrame), sizeof kGetFrame},
    {FrameKind::kReset, std::string_view(kResetFrame, sizeof kResetFrame), sizeof kResetFrame},
};

bool MayStartFrame(uint8_t byte) {
    return std::any_of(std::begin(kCommands), std::end(kCommands), [byte](const Command& c) {
        return static_cast<uint8_t>(c.prefix[0]) == byte;
    });
}

enum class Match { kNone, kIncomplete, kComplete };

// The commands start with different letters, so at most one can match.
Match MatchAt(const Bytes& in, size_t pos, const Command** command) {
    const size_t avail = in.size() - pos;
    for (const Command& c : kCommands) {
        // Compares only what has arrived, so a lone 'G' is an incomplete GET and not garbage.
        const size_t n = std::min(avail, c.prefix.size());
        if (std::memcmp(in.data() + pos, c.prefix.data(), n) != 0) {
            continue;
        }
        *command = &c;
        return avail >= c.length ? Match::kComplete : Match::kIncomplete;
    }
    return Match::kNone;
}

}  // namespace

void ParseFrames(Bytes& in, std::vector<ParsedFrame>& out) {
    size_t pos = 0;
    size_t garbageStart = SIZE_MAX;
    auto flushGarbage = [&](size_t end) {
        if (garbageStart != SIZE_MAX) {
            out.push_back(
                {FrameKind::kGarbage, Bytes(in.begin() + garbageStart, in.begin() + end)});
            garbageStart = SIZE_MAX;
        }
    };
    while (pos < in.size()) {
        const Command* command = nullptr;
        const Match match = MatchAt(in, pos, &command);
        if (match == Match::kNone) {
            // Skip at least the byte that failed, then resynchronise on the next
            // byte that could begin a command.
            if (garbageStart == SIZE_MAX) {
                garbageStart = pos;
            }
            // For example, GEGET fails at 0, skips to the G at 2, and gives garbage GE followed by
            // a GET frame.
            ++pos;
            while (pos < in.size() && !MayStartFrame(in[pos])) {
                ++pos;
            }
            continue;
        }
        flushGarbage(pos);
        if (match == Match::kIncomplete) {
            break;
        }
        out.push_back({command->kind, Bytes(in.begin() + pos, in.begin() + pos + command->length)});
        pos += command->length;
    }
    // Reports garbage that reaches the end of the input; after the break above, the run is already
    // flushed and this does nothing.
    flushGarbage(pos);
    in.erase(in.begin(), in.begin() + pos);
}

std::string_view FrameKindName(FrameKind kind) {
    switch (kind) {
        case FrameKind::kSet:
            return "SET";
        case FrameKind::kGet:
            return "GET";
        case FrameKind::kReset:
            return "RESET";
        case FrameKind::kGarbage:
            break;
    }
    return "garbage";
}

}  // namespace marovel::hubsim
