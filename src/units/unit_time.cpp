/*
 * Writes unit times as UTC text and reads typed ones back, to the millisecond. ParseUtcTime tries
 * the relative forms first, then walks a fixed layout from left to right and returns as soon as
 * the text ends after the date, the minutes or the seconds. Each step relies on the length that
 * earlier steps have proved.
 */
#include "units/unit_time.h"

#include <charconv>
#include <cstdio>

namespace marovel::units {
namespace {

using namespace std::chrono;

// Reads exactly `digits` decimal digits at text[at].
std::optional<int> Digits(std::string_view text, size_t at, size_t digits) {
    // A field that runs past the end is no number, so callers may ask for fixed positions before
    // they know the text's length.
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<UnitTime> Relative(std::string_view text, UnitTime now) {
    if (text.size() < 2) {
        return std::nullopt;
    }
    int64_t count = 0;
    const char* end = text.data() + text.size() - 1;
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    // The number must reach right up to the unit letter. "30m" gives 30 and 'm'; "-5m" parses but
    // is refused as negative; "0d" is accepted and means now.
    if (error != std::errc() || stop != end || count < 0 || count > 100000) {
        return std::nullopt;
    }
    switch (text.back()) {
        case 'm':
            return now - minutes(count);
        case 'h':
            return now - hours(count);
        case 'd':
            return now - days(count);
        case 'w':
            return now - weeks(count);
        default:
            return std::nullopt;
    }
}

}  // namespace

UnitTime UnitTimeNow() {
    return floor<milliseconds>(system_clock::now());
}

int64_t UnitTimeMs(UnitTime time) {
    return time.time_since_epoch().count();
}

UnitTime UnitTimeOfMs(int64_t ms) {
    return UnitTime(milliseconds(ms));
}

std::string UtcText(UnitTime time) {
    // Rounding down keeps times before 1970 right: -1 ms falls on 1969-12-31 with a clock of
    // 23:59:59.999, where truncation would leave a negative clock.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[48];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::optional<UnitTime> ParseUtcTime(std::string_view text, UnitTime now) {
    // A date is not mistaken for a relative time: in "2025-03-01" the number stops at the first
    // '-', short of the last character.
    if (const auto relative = Relative(text, now)) {
        return relative;
    }
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        text.remove_suffix(1);
    }
    const auto y = Digits(text, 0, 4);
    const auto mo = Digits(text, 5, 2);
    const auto d = Digits(text, 8, 2);
    // The three numbers prove at least 10 characters, so they are tested before text[4] and
    // text[7] are read.
    if (!y || !mo || !d || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    // Refuses days the month does not have, such as 2025-02-29.
    if (!date.ok()) {
        return std::nullopt;
    }
    UnitTime time{sys_days(date)};
    if (text.size() == 10) {
        return time;
    }
    const auto h = Digits(text, 11, 2);
    const auto mi = Digits(text, 14, 2);
    if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !h || !mi || text.size() < 16 ||
        text[13] != ':' || *h > 23 || *mi > 59) {
        return std::nullopt;
    }
    time += hours(*h) + minutes(*mi);
    if (text.size() == 16) {
        return time;
    }
    const auto s = Digits(text, 17, 2);
    // More than 16 characters are left here, so text[16] exists. A second of 60 is refused.
    if (text[16] != ':' || !s || *s > 59) {
        return std::nullopt;
    }
    time += seconds(*s);
    if (text.size() == 19) {
        return time;
    }
    // A fraction of 1 to 3 digits: .5 is 500 ms.
    const size_t fraction = text.size() - 20;
    // At least 20 characters are certain by now, so fraction cannot have wrapped; a bare closing
    // '.' gives 0 and is refused.
    if (text[19] != '.' || fraction < 1 || fraction > 3) {
        return std::nullopt;
    }
    const auto f = Digits(text, 20, fraction);
    if (!f) {
        return std::nullopt;
    }
    // Indexed by the number of digits: ".05" reads as 5 with two digits, so 5 * 10 is 50 ms. Index
    // 0 is not reached.
    static constexpr int kScale[] = {0, 100, 10, 1};
    return time + milliseconds(*f * kScale[fraction]);
}

}  // namespace marovel::units
