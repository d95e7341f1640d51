#include "config/profile.h"

#include "config/profile_keys.h"
#include "config/record_codec.h"

namespace marovel {
namespace {

int& PositionAt(FormValues& values, int field) {
    PortPositions& port = values.ports[static_cast<size_t>(PortOfField(field))];
    int* lists[kListsPerPort] = {&port.baud, &port.dataBits, &port.stopBits, &port.parity};
    return *lists[ListOfField(field)];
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
            return PositionAt(const_cast<FormValues&>(values), field);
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
        return std::string(kScalarKeys[static_cast<size_t>(field - kForwardIntervalField)]);
    }
    const int port = PortOfField(field);
    const std::string key(kPortKeys[static_cast<size_t>(ListOfField(field))]);
    if (port == 0) {
        return "hub_port." + key;
    }
    return "ports[" + std::to_string(port - 1) + "]." + key;
}

Profile ProfileOfRecord(const HubConfigRecord& record) {
    Profile profile;
    profile.values = DecodeRecord(record);
    profile.given.set();
    return profile;
}

HubConfigRecord ApplyProfile(const HubConfigRecord& record, const Profile& profile) {
    FormValues values = DecodeRecord(record);
    for (int f = 0; f < kProfileFieldCount; ++f) {
        if (profile.given[static_cast<size_t>(f)]) {
            SetFieldValue(values, f, FieldValue(profile.values, f));
        }
    }
    return EncodeRecord(values);
}

}  // namespace marovel
