// The record codec: form values to the 104 record bytes and back, as the
// hub reads and writes them. Plain functions over bytes, with no window, so
// that every front end (the window, the command-line program, the simulated
// hub) encodes alike.
//
// Encoding: each list position as one byte (no selection, -1, as FF; any
// position as its low 8 bits), each number as its low 16 bits, low byte
// first (70000 travels as 4464, -1 as 65535), multi-master as 1 or 0, every
// reserved byte zero. Decoding: positions 0-255 as received (a position past
// its list is for the form to show as no selection), numbers 0-65535, any
// non-zero multi-master as on; reserved bytes are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "config/form_values.h"
#include "config/hub_config_record.h"

namespace marovel {

HubConfigRecord EncodeRecord(const FormValues& values);
FormValues DecodeRecord(const HubConfigRecord& record);

// The record as the 104 bytes on the wire, and back.
std::array<uint8_t, kRecordSize> RecordBytes(const HubConfigRecord& record);
HubConfigRecord RecordFromBytes(std::span<const uint8_t, kRecordSize> bytes);

// "SET " followed by the record: the 108-byte write command.
SetFrame MakeSetFrame(const HubConfigRecord& record);

}  // namespace marovel
