/*
 * Lets the rest of the code treat a configuration as a run of numbered fields. FieldValue and
 * SetFieldValue map a number to its member, going through PositionAt for the list fields, and
 * ApplyProfile loops over the numbers to lay the given fields over other values. For a record it
 * decodes, applies and encodes again.
 */
#include "config/profile.h"

#include "config/profile_keys.h"
#include "config/record_codec.h"

namespace marovel {
namespace {

// The list position that field names, in const or mutable values.
template <typename Values>
auto& PositionAt(Values& values, int field) {
    // Field 14 is port 14 / 4 = 3 and list 14 % 4 = 2, the stop bits of distribution port 3.
    auto& port = values.ports[static_cast<size_t>(PortOfField(field))];
    switch (ListOfField(field)) {
        case 0:
            return port.baud;
        case 1:
            return port.dataBits;
        case 2:
            return port.stopBits;
        default:
            return port.parity;
    }
}

}  // namespace

int FieldValue(const FormValues& values, int field) {
    switch (field) {
        case kForwardIntervalField:
            return values.forwardInterval;
        case kFrameTimeoutField:
            return values.frameTimeout;
        case kMultiMasterField:
            return values.multiMaster ? 1 : 0;
        case kSlaveTimeoutField:
            return values.slaveTimeout;
        default:
            // Takes every number that is not one of the four above, so field must be 0 to 23; 24
            // would mean port 6, past the end of the array.
            return PositionAt(values, field);
    }
}

void SetFieldValue(FormValues& values, int field, int value) {
    switch (field) {
        case kForwardIntervalField:
            values.forwardInterval = value;
            break;
        case kFrameTimeoutField:
            values.frameTimeout = value;
            break;
        case kMultiMasterField:
            // Only on or off is kept: setting 5 reads back as 1.
            values.multiMaster = value != 0;
            break;
        case kSlaveTimeoutField:
            values.slaveTimeout = value;
            break;
        default:
            PositionAt(values, field) = value;
    }
}

std::string FieldPath(int field) {
    if (!IsListField(field)) {
        // The scalar keys count from field 20, so field 22 takes key 2 and the keys must stay in
        // field order.
        return std::string(kScalarKeys[static_cast<size_t>(field - kForwardIntervalField)]);
    }
    const int port = PortOfField(field);
    const std::string key(kPortKeys[static_cast<size_t>(ListOfField(field))]);
    if (port == 0) {
        return "hub_port." + key;
    }
    // Distribution ports are counted from 0 in the file: field 15 is port 3, list 3, and gives
    // "ports[2].parity".
    return "ports[" + std::to_string(port - 1) + "]." + key;
}

Profile ProfileOfRecord(const HubConfigRecord& record) {
    Profile profile;
    profile.values = DecodeRecord(record);
    // A record holds every field, so a position outside its list is marked as given too.
    profile.given.set();
    return profile;
}

FormValues ApplyProfile(FormValues values, const Profile& profile) {
    for (int f = 0; f < kProfileFieldCount; ++f) {
        if (profile.given[static_cast<size_t>(f)]) {
            SetFieldValue(values, f, FieldValue(profile.values, f));
        }
    }
    return values;
}

HubConfigRecord ApplyProfile(const HubConfigRecord& record, const Profile& profile) {
    return EncodeRecord(ApplyProfile(DecodeRecord(record), profile));
}

}  // namespace marovel
