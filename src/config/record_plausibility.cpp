/*
 * Flags the record's bytes one by one and calls the record plausible when none is flagged; the
 * times are never flagged, since they may hold any 16-bit number.
 */
#include "config/record_plausibility.h"

#include <algorithm>
#include <cstddef>

#include "config/choice_lists.h"
#include "config/record_codec.h"

namespace marovel {

std::array<bool, kRecordSize> UnusualBytes(const HubConfigRecord& record) {
    constexpr size_t kListSizes[] = {kBaudRateList.size(), kDataBitsList.size(),
                                     kStopBitsList.size(), kParityList.size()};
    const auto bytes = RecordBytes(record);
    std::array<bool, kRecordSize> unusual{};
    for (size_t i = 0; i < offsetof(HubConfigRecord, forwardInterval); ++i) {
        // Port blocks are 16 bytes long and start at offset 16, so the remainder is the place
        // within the block: byte 33 gives 1, data bits. Reserved bytes are handled first, which
        // keeps the index below 4.
        unusual[i] =
            ReservedOffset(i) ? bytes[i] != 0 : bytes[i] >= kListSizes[i % sizeof(PortFormat)];
    }
    constexpr size_t kFlag = offsetof(HubConfigRecord, multiMaster);
    unusual[kFlag] = bytes[kFlag] > 1;
    unusual[kFlag + 1] = bytes[kFlag + 1] != 0;
    return unusual;
}

bool PlausibleRecord(const HubConfigRecord& record) {
    const auto unusual = UnusualBytes(record);
    return std::none_of(unusual.begin(), unusual.end(), [](bool b) { return b; });
}

}  // namespace marovel
