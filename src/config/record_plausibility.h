// Whether a record is one a hub holds after the window or marovel-cli wrote
// it: every list position within its list, every reserved byte zero, and
// multi-master 0 or 1. Anything else is unusual: bytes misread from the
// line, or a hub written by something else. A list byte of FF, which the
// window sends for a list without a selection, is unusual too: the codec
// decodes it as any other position past the end of its list, and no hub
// works at such a rate or format.
//
// The hub session takes a record that came late only when it is plausible;
// marovel-cli writes over an unusual record only when told to.
#pragma once

#include <array>
#include <cstddef>

#include "config/hub_config_record.h"

namespace marovel {

// Whether record byte `offset` is reserved: the first 16 bytes, and the 12
// behind the four list positions of each port block. A write leaves them zero.
constexpr bool ReservedOffset(size_t offset) {
    return offset < offsetof(HubConfigRecord, hub) ||
           (offset < offsetof(HubConfigRecord, forwardInterval) &&
            (offset - offsetof(HubConfigRecord, hub)) % sizeof(PortFormat) >= 4);
}

// One flag per record byte: true where the byte makes the record unusual.
// A multi-master flag above 1 marks the bytes that are not those of 0 or 1.
std::array<bool, kRecordSize> UnusualBytes(const HubConfigRecord& record);

bool PlausibleRecord(const HubConfigRecord& record);

}  // namespace marovel
