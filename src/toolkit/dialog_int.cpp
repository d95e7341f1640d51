/*
 * Parses a field's text in one pass and reports no errors: what cannot be read gives 0, which a
 * caller cannot tell from a real zero.
 */
#include "toolkit/dialog_int.h"

#include <cstdint>
#include <limits>

namespace marovel {

int ParseDialogInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    // Catches "", "-", "+5" and "- 5": only a digit may follow the optional minus.
    if (i == text.size() || text[i] < '0' || text[i] > '9') {
        return 0;
    }
    // Accumulate the magnitude; anything past the signed range reads as 0.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The magnitude is at most 2^31 before this step, so the product fits in 64 bits however
        // many digits follow.
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) {
            return 0;
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace marovel
