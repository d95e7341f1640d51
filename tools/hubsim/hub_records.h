// Records and frames as the simulated hub and its tests handle them: byte
// vectors, the factory record (the form's factory values, encoded as the
// window encodes them), and a one-line description for logs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/hub_config_record.h"

namespace marovel::hubsim {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::string_view text);
Bytes RecordBytes(const HubConfigRecord& record);
HubConfigRecord RecordFromBytes(std::span<const uint8_t> bytes);  // first 104 bytes
HubConfigRecord FactoryRecord();
Bytes SetFrameBytes(const HubConfigRecord& record);  // "SET " + record, 108 bytes

// One line of text for a record, e.g. "hub 9600 8 1 None | p1 ... | interval
// 10 ms, frame timeout 20 ms, multi-master off, slave timeout 200 ms".
std::string DescribeRecord(const HubConfigRecord& record);

}  // namespace marovel::hubsim
