// Decodes an arbitrary 104-byte record into form values and encodes them
// again: the 28 value bytes must come back unchanged, except that a non-zero
// multi-master flag becomes 1, and every reserved byte must come back zero.
// (A position past its list becomes FF only through the window, which
// cannot select it; the window tests cover that.)
#include <cstdint>
#include <cstring>

#include "config/record_codec.h"

using namespace marovel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kRecordSize) {
        return 0;
    }
    const HubConfigRecord in =
        RecordFromBytes(std::span<const uint8_t, kRecordSize>(data, kRecordSize));
    const FormValues values = DecodeRecord(in);
    const HubConfigRecord out = EncodeRecord(values);

    HubConfigRecord expected{};
    for (int p = 0; p < kPortCount; ++p) {
        std::memcpy(&PortAt(expected, p), &PortAt(in, p), 4);
    }
    std::memcpy(expected.forwardInterval, in.forwardInterval, 2);
    std::memcpy(expected.frameTimeout, in.frameTimeout, 2);
    Put16(expected.multiMaster, Get16(in.multiMaster) != 0 ? 1 : 0);
    std::memcpy(expected.slaveTimeout, in.slaveTimeout, 2);
    if (std::memcmp(&out, &expected, sizeof expected) != 0 || DecodeRecord(out) != values) {
        __builtin_trap();
    }
    return 0;
}
