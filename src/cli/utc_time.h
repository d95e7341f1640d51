// Times as the trace and the provisioning log write them: ISO 8601 in UTC,
// 2025-03-01T09:12:44Z or with milliseconds 2025-03-01T09:12:44.123Z. Worked
// out with the calendar of <chrono> alone, the same on every platform.
#pragma once

#include <chrono>
#include <string>

namespace marovel::cli {

std::string UtcTime(std::chrono::system_clock::time_point time, bool withMilliseconds);

}  // namespace marovel::cli
