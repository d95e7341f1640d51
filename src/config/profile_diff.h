// Compares configurations field by field: one line per field that differs,
// in the file's field order, with values as a profile file writes them.
//
//   ports[2].baud: 9600 -> 115200
//   hub_port.parity: "none" -> "even"
//   multi_master: (not given) -> true
//
// One meaning for both forms: the lines are what writing the second side
// (a file) would change in a hub configured as the first side (the hub, or
// another file), and no line means writing it changes nothing. So only the
// fields that the second side gives are compared; a field it gives that the
// first side leaves out is a difference, shown as "(not given)" on the first
// side, since its outcome depends on the hub. No selection (null) and FF are
// the same value, as null travels as FF; any other position outside its list
// is shown as "position N".
#pragma once

#include <string>
#include <vector>

#include "config/hub_config_record.h"
#include "config/profile.h"

namespace marovel {

// from -> to: the fields to gives.
std::vector<std::string> DiffProfiles(const Profile& from, const Profile& to);

// The hub's record -> the file.
std::vector<std::string> DiffRecordAndProfile(const HubConfigRecord& hub, const Profile& file);

}  // namespace marovel
