// Unit ids: UUID version 7 (RFC 9562), 48 bits of Unix time in milliseconds
// then 74 random bits from the kernel (getrandom). Unique across stations
// and restarts without any counter, and in time order, so that the outbox
// sends oldest first and new keys land at the end of every index.
#pragma once

#include <string>
#include <string_view>

namespace marovel::units {

// "0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9d": lower-case, 36 characters.
std::string NewUnitId();

// Whether the text is a UUID in that form (any version).
bool IsUnitId(std::string_view text);

}  // namespace marovel::units
