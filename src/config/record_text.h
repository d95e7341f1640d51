// A record for people to read: the table that `read --format text` prints,
// and the hex dump of its 104 bytes that `--format hex` prints, which keeps
// everything the hub holds, reserved bytes included.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "config/hub_config_record.h"

namespace marovel {

// One row per port with its four values, then the times and the mode; a
// position outside its list is shown as "position N".
std::string RecordTable(const HubConfigRecord& record);

// 16 bytes a line in upper-case hex, each line led by its offset in hex.
std::string RecordHexDump(const HubConfigRecord& record);

// The record offsets for which marked(offset) holds, as runs: "3, 20-31".
std::string RecordOffsetRuns(const std::function<bool(size_t)>& marked);

}  // namespace marovel
