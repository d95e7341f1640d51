/*
 * Converts between form values and record bytes without checking either. Both directions reach a
 * port's four bytes and four positions through two parallel pointer arrays, so an index must mean
 * the same list in both. A round trip can change a value: -1 is encoded as FF but decoded as 255,
 * and a flag of 2 decodes as on and is encoded as 1.
 */
#include "config/record_codec.h"

#include <cstring>

namespace marovel {
namespace {

// The four list positions of a port block, in list order (baud, data bits,
// stop bits, parity): the order of the bytes in the block.
std::array<uint8_t*, 4> IndexBytes(PortFormat& port) {
    // The pointers lead into the caller's port and are good only as long as it lives.
    return {&port.baudIndex, &port.dataBitsIndex, &port.stopBitsIndex, &port.parityIndex};
}
std::array<int*, 4> Positions(PortPositions& port) {
    return {&port.baud, &port.dataBits, &port.stopBits, &port.parity};
}

}  // namespace

HubConfigRecord EncodeRecord(const FormValues& values) {
    // Zeroed first, because nothing below writes the reserved bytes and they have to go out as 0.
    HubConfigRecord record{};
    for (int p = 0; p < kPortCount; ++p) {
        // A copy, since Positions wants a port it may change and values is const.
        PortPositions positions = values.ports[static_cast<size_t>(p)];
        const auto bytes = IndexBytes(PortAt(record, p));
        const auto chosen = Positions(positions);
        for (size_t k = 0; k < bytes.size(); ++k) {
            *bytes[k] = static_cast<uint8_t>(*chosen[k] & 0xFF);  // -1 travels as FF
        }
    }
    Put16(record.forwardInterval, static_cast<uint16_t>(values.forwardInterval));
    Put16(record.frameTimeout, static_cast<uint16_t>(values.frameTimeout));
    Put16(record.multiMaster, values.multiMaster ? 1 : 0);
    Put16(record.slaveTimeout, static_cast<uint16_t>(values.slaveTimeout));
    return record;
}

FormValues DecodeRecord(const HubConfigRecord& record) {
    FormValues values;
    for (int p = 0; p < kPortCount; ++p) {
        // Copied for the same reason, as record is const; the positions point straight into
        // values, so writing through them fills the result.
        PortFormat block = PortAt(record, p);
        const auto bytes = IndexBytes(block);
        const auto chosen = Positions(values.ports[static_cast<size_t>(p)]);
        for (size_t k = 0; k < bytes.size(); ++k) {
            *chosen[k] = *bytes[k];
        }
    }
    values.forwardInterval = Get16(record.forwardInterval);
    values.frameTimeout = Get16(record.frameTimeout);
    values.multiMaster = Get16(record.multiMaster) != 0;
    values.slaveTimeout = Get16(record.slaveTimeout);
    return values;
}

std::array<uint8_t, kRecordSize> RecordBytes(const HubConfigRecord& record) {
    std::array<uint8_t, kRecordSize> bytes;
    std::memcpy(bytes.data(), &record, kRecordSize);
    return bytes;
}

HubConfigRecord RecordFromBytes(std::span<const uint8_t, kRecordSize> bytes) {
    HubConfigRecord record;
    std::memcpy(&record, bytes.data(), kRecordSize);
    return record;
}

SetFrame MakeSetFrame(const HubConfigRecord& record) {
    SetFrame frame;
    std::memcpy(frame.command, kSetCommand, sizeof kSetCommand);
    frame.record = record;
    return frame;
}

}  // namespace marovel
