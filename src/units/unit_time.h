// Units' times as text: written as ISO 8601 in UTC with milliseconds
// (2025-03-01T09:12:44.123Z), and read back from what a user types after
// --since and --until: a date (2025-03-01, the day's start in UTC), a date
// and time (2025-03-01T09:12, 2025-03-01 09:12:44, 2025-03-01T09:12:44.5Z;
// always UTC), or a time before now (30m, 12h, 7d, 2w).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "units/unit_record.h"

namespace marovel::units {

UnitTime UnitTimeNow();
int64_t UnitTimeMs(UnitTime time);  // since 1970-01-01T00:00:00Z
UnitTime UnitTimeOfMs(int64_t ms);

std::string UtcText(UnitTime time);

// The time the text names, relative forms counted back from now; none when
// the text is none of the forms.
std::optional<UnitTime> ParseUtcTime(std::string_view text, UnitTime now);

}  // namespace marovel::units
