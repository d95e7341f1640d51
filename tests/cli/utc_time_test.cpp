// The times of the trace and the provisioning log, worked out from <chrono>
// alone: the calendar's edges and the milliseconds, on every platform (the
// Windows tests build this file too).
#include <gtest/gtest.h>

#include <chrono>

#include "cli/utc_time.h"

namespace marovel::cli {
namespace {

TEST(UtcTime, TheCalendarsEdgesAndTheMilliseconds) {
    using namespace std::chrono;
    struct Case {
        sys_time<milliseconds> time;
        const char* seconds;
        const char* withMilliseconds;
    };
    const Case cases[] = {
        {sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59Z",
         "2024-02-29T23:59:59.999Z"},
        {sys_days{2025y / 3 / 1} + 9h + 12min + 44s + 123ms, "2025-03-01T09:12:44Z",
         "2025-03-01T09:12:44.123Z"},
        // Before 1970 the milliseconds count down from the second before.
        {sys_days{1970y / 1 / 1} - 1ms, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
        {sys_days{2100y / 12 / 31} + 7ms, "2100-12-31T00:00:00Z", "2100-12-31T00:00:00.007Z"},
    };
    for (const Case& c : cases) {
        const system_clock::time_point time = time_point_cast<system_clock::duration>(c.time);
        EXPECT_EQ(UtcTime(time, false), c.seconds);
        EXPECT_EQ(UtcTime(time, true), c.withMilliseconds);
    }
}

}  // namespace
}  // namespace marovel::cli
