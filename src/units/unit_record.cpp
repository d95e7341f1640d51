/*
 * Gives a unit record its identity, judges whether it may be stored, repairs its texts and
 * compares two records. A record starts in NewUnitRecord with an id and a version, and UnitProblem
 * later insists on both, as well as on the station and port the caller fills in. StorableUnit
 * checks nothing, so a caller has to ask UnitProblem separately.
 */
#include "units/unit_record.h"

#include <algorithm>
#include <cstring>

#include "res/version.h"
#include "units/text_repair.h"
#include "units/unit_id.h"

namespace marovel::units {
namespace {

// Indexed by UnitResult's value in both directions, so the order must stay the enum's: index 2 is
// kFailed and "failed".
constexpr std::string_view kResultNames[] = {"written", "unchanged", "failed", "interrupted"};

bool SameRecord(const std::optional<HubConfigRecord>& a, const std::optional<HubConfigRecord>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Two absent records are equal. Present ones are compared byte by byte, so a difference in
    // reserved bytes alone makes them differ.
    return !a || std::memcmp(&*a, &*b, sizeof(HubConfigRecord)) == 0;
}

bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string_view ResultName(UnitResult result) {
    return kResultNames[static_cast<size_t>(result)];
}

std::optional<UnitResult> ResultOfName(std::string_view name) {
    for (size_t i = 0; i < std::size(kResultNames); ++i) {
        if (kResultNames[i] == name) {
            return static_cast<UnitResult>(i);
        }
    }
    return std::nullopt;
}

bool SameUnit(const UnitRecord& a, const UnitRecord& b) {
    // A field added to UnitRecord must be added here too, or records that differ only in it
    // compare equal.
    return a.id == b.id && a.startedAt == b.startedAt && a.finishedAt == b.finishedAt &&
           a.duration == b.duration && a.station == b.station && a.operatorName == b.operatorName &&
           a.batch == b.batch && a.port == b.port && a.byId == b.byId && a.byPath == b.byPath &&
           a.profileName == b.profileName && a.profileSha256 == b.profileSha256 &&
           SameRecord(a.before, b.before) && SameRecord(a.after, b.after) && a.result == b.result &&
           a.exitCode == b.exitCode && a.reason == b.reason && a.reset == b.reset &&
           a.programVersion == b.programVersion;
}

UnitRecord NewUnitRecord() {
    UnitRecord unit;
    unit.id = NewUnitId();
    unit.programVersion = kVersion;
    return unit;
}

std::string UnitProblem(const UnitRecord& unit) {
    if (!IsUnitId(unit.id)) {
        return "the unit's id \"" + RepairedText(unit.id) + "\" is not a UUID";
    }
    if (unit.station.empty()) {
        return "the unit has no station";
    }
    if (unit.port.empty()) {
        return "the unit has no port";
    }
    // No digest is fine, but one that is given must have all 64 digits in lower case; upper case
    // is refused, not folded.
    if (!unit.profileSha256.empty() &&
        (unit.profileSha256.size() != 64 || !IsLowerHex(unit.profileSha256))) {
        return "the profile's SHA-256 is not 64 lower-case hex digits";
    }
    if (unit.duration.count() < 0) {
        return "the unit's duration is negative";
    }
    if (unit.exitCode < 0 || unit.exitCode > 255) {
        return "the unit's exit code " + std::to_string(unit.exitCode) + " is not 0-255";
    }
    if (unit.programVersion.empty()) {
        return "the unit has no program version";
    }
    return {};
}

UnitRecord StorableUnit(UnitRecord unit) {
    // The pointers lead into the by-value parameter, so the caller's record keeps its own texts.
    for (std::string* text :
         {&unit.station, &unit.operatorName, &unit.batch, &unit.port, &unit.byId, &unit.byPath,
          &unit.profileName, &unit.reason, &unit.programVersion}) {
        *text = RepairedText(*text);
    }
    return unit;
}

}  // namespace marovel::units
