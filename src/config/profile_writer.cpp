/*
 * Turns a hub record into profile JSON and lists what that JSON cannot carry. The record is
 * decoded once into form values, and the text is put together by hand from them, which fixes the
 * key order and keeps each port on one line. Warnings draw on both forms: list positions are
 * checked on the decoded values, the multi-master flag and the reserved bytes on the raw record,
 * because decoding loses them.
 */
#include "config/profile_writer.h"

#include <utility>
#include <vector>

#include "config/choice_json.h"
#include "config/profile.h"
#include "config/profile_keys.h"
#include "config/record_codec.h"
#include "config/record_plausibility.h"
#include "config/record_text.h"

namespace marovel {
namespace {

// Reserved offsets that hold something, as runs: "3, 20-31".
std::string NonZeroReserved(const HubConfigRecord& record) {
    const auto bytes = RecordBytes(record);
    return RecordOffsetRuns([&bytes](size_t i) { return ReservedOffset(i) && bytes[i] != 0; });
}

}  // namespace

ProfileText WriteProfile(const HubConfigRecord& record) {
    ProfileText out;
    const FormValues values = DecodeRecord(record);

    // A port on one line, as people write one: {"baud": 9600, "data_bits": 8, ...}.
    const auto port = [&](int p) {
        std::string line;
        for (int list = 0; list < kListsPerPort; ++list) {
            // Fields are numbered port by port, as in the reader: with four lists to a port, data
            // bits (list 1) of port 2 is field 2 * 4 + 1 = 9.
            const int field = p * kListsPerPort + list;
            const int position = FieldValue(values, field);
            if (!IsListPosition(list, position)) {
                out.warnings.push_back(FieldPath(field) + ": the record holds position " +
                                       std::to_string(position) +
                                       ", which is not in the list; written as null");
            }
            line += (list == 0 ? "{\"" : ", \"") +
                    std::string(kPortKeys[static_cast<size_t>(list)]) +
                    "\": " + ChoiceJson(list, position).dump();
        }
        return line + "}";
    };
    std::vector<std::pair<std::string_view, std::string>> members = {
        {"format", ProfileJson(kProfileFormat).dump()},
        {"version", std::to_string(kProfileVersion)},
        {"hub_port", port(0)},
    };
    std::string ports = "[\n";
    for (int p = 1; p <= kDistributionPortCount; ++p) {
        ports += "    " + port(p) + (p < kDistributionPortCount ? ",\n" : "\n");
    }
    members.emplace_back("ports", ports + "  ]");
    for (int f = kForwardIntervalField; f < kProfileFieldCount; ++f) {
        const int value = FieldValue(values, f);
        // The fields after the ports follow the order of kScalarKeys, so the distance from the
        // first one is the key's index; a change to either order has to be made in both.
        members.emplace_back(
            kScalarKeys[static_cast<size_t>(f - kForwardIntervalField)],
            f == kMultiMasterField ? (value != 0 ? "true" : "false") : std::to_string(value));
    }
    std::string text = "{\n";
    for (size_t i = 0; i < members.size(); ++i) {
        text += "  \"" + std::string(members[i].first) + "\": " + members[i].second +
                (i + 1 < members.size() ? ",\n" : "\n");
    }
    text += "}\n";

    // Asks the record, not the decoded value, which is already just on or off: a flag of 2 decodes
    // as on and would leave no trace.
    if (const uint16_t flag = Get16(record.multiMaster); flag > 1) {
        out.warnings.push_back("multi_master: the record holds " + std::to_string(flag) +
                               "; written as true");
    }
    if (const std::string ranges = NonZeroReserved(record); !ranges.empty()) {
        out.warnings.push_back("reserved record bytes " + ranges +
                               " are not zero; a profile does not keep them");
    }
    out.text = std::move(text);
    return out;
}

}  // namespace marovel
