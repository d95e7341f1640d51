// A profile: a hub configuration as a file names it, field by field.
//
// A profile may give any of the 24 values of the form and leave the others
// out; writing it changes only what it gives (ApplyProfile), so that a file
// holding one baud rate changes one byte of the hub's record. A list field
// may also be null, no selection, which travels as FF exactly as the window
// sends a list without one. Reading and writing the file's JSON live in
// profile_reader.h and profile_writer.h; comparing, in profile_diff.h.
//
// The fields are numbered in the file's order, which is also the record's:
// the four lists (baud, data bits, stop bits, parity) of the hub port and of
// distribution ports 1 to 4, then forward_interval_ms, frame_timeout_ms,
// multi_master and slave_timeout_ms.
#pragma once

#include <bitset>
#include <string>

#include "config/form_values.h"
#include "config/hub_config_record.h"

namespace marovel {

inline constexpr int kListsPerPort = 4;  // baud, data bits, stop bits, parity
inline constexpr int kForwardIntervalField = kPortCount * kListsPerPort;  // 20
inline constexpr int kFrameTimeoutField = kForwardIntervalField + 1;
inline constexpr int kMultiMasterField = kForwardIntervalField + 2;
inline constexpr int kSlaveTimeoutField = kForwardIntervalField + 3;
inline constexpr int kProfileFieldCount = kForwardIntervalField + 4;  // 24

struct Profile {
    FormValues values;                      // a list at -1 is null: no selection
    std::bitset<kProfileFieldCount> given;  // the fields the file names

    friend bool operator==(const Profile&, const Profile&) = default;
};

// Field f of the form values as one number: a list position (-1 none), a
// time, or multi-master as 0 or 1.
int FieldValue(const FormValues& values, int field);
void SetFieldValue(FormValues& values, int field, int value);

// True for the twenty list fields; ListOfField gives which list (0 baud,
// 1 data bits, 2 stop bits, 3 parity) and PortOfField which port (0 hub).
constexpr bool IsListField(int field) {
    return field < kForwardIntervalField;
}
constexpr int PortOfField(int field) {
    return field / kListsPerPort;
}
constexpr int ListOfField(int field) {
    return field % kListsPerPort;
}

// Where the field stands in a file, as messages name it: "hub_port.baud",
// "ports[2].parity" (distribution port 3), "frame_timeout_ms".
std::string FieldPath(int field);

// Every field given, with the values of the record as the window would show
// them.
Profile ProfileOfRecord(const HubConfigRecord& record);

// The form values with the profile's fields put over them (null as -1, no
// selection): what the window shows after loading a file.
FormValues ApplyProfile(FormValues values, const Profile& profile);

// The record with the profile's fields put over it, encoded as the window
// encodes its form: null as FF, reserved bytes zero, multi-master 0 or 1. A
// field the profile does not give keeps its byte, even a position outside
// its list, so that writing a partial file changes only what it names.
HubConfigRecord ApplyProfile(const HubConfigRecord& record, const Profile& profile);

}  // namespace marovel
