/*
 * Walks the fields in order and turns each difference into a line of text. Values pass through
 * Comparable both when they are compared and when they are printed, so the text matches the
 * comparison. A hub's record is first made into a profile with every field given.
 */
#include "config/profile_diff.h"

#include "config/choice_json.h"

namespace marovel {
namespace {

// The field's value with every position outside its list that travels as FF
// turned into -1, so that null and FF compare equal.
int Comparable(int field, int value) {
    // In a baud field 255 becomes -1, while 12, also outside the list, stays 12 and remains a
    // difference. Times are left alone, since 255 ms is a real value.
    if (IsListField(field) && !IsListPosition(ListOfField(field), value) &&
        (value & 0xFF) == 0xFF) {
        return -1;
    }
    return value;
}

std::string ValueText(const Profile& profile, int field) {
    if (!profile.given[static_cast<size_t>(field)]) {
        return "(not given)";
    }
    const int value = Comparable(field, FieldValue(profile.values, field));
    if (field == kMultiMasterField) {
        return value != 0 ? "true" : "false";
    }
    if (!IsListField(field)) {
        return std::to_string(value);
    }
    // -1 is let through, as ChoiceJson turns it into the null that a file would hold.
    if (value != -1 && !IsListPosition(ListOfField(field), value)) {
        return "position " + std::to_string(value);
    }
    return ChoiceJson(ListOfField(field), value).dump();
}

}  // namespace

std::vector<std::string> DiffProfiles(const Profile& from, const Profile& to) {
    std::vector<std::string> lines;
    for (int f = 0; f < kProfileFieldCount; ++f) {
        const auto at = static_cast<size_t>(f);
        if (to.given[at] && (!from.given[at] || Comparable(f, FieldValue(from.values, f)) !=
                                                    Comparable(f, FieldValue(to.values, f)))) {
            lines.push_back(FieldPath(f) + ": " + ValueText(from, f) + " -> " + ValueText(to, f));
        }
    }
    return lines;
}

std::vector<std::string> DiffRecordAndProfile(const HubConfigRecord& hub, const Profile& file) {
    return DiffProfiles(ProfileOfRecord(hub), file);
}

}  // namespace marovel
