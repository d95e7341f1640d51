/*
 * Converts configuration records to and from byte vectors and renders them as text for logs.
 * Reading a record copies the bytes without checking the values, so one that came over the line
 * may hold indexes outside the choice lists; the text form prints such an index as a number
 * instead of looking it up.
 */
#include "hubsim/hub_records.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "config/choice_lists.h"
#include "config/record_codec.h"

namespace marovel::hubsim {
namespace {

std::string IndexText(std::span<const std::string_view> list, uint8_t index) {
    if (index < list.size()) {
        return std::string(list[index]);
    }
    return "?(" + std::to_string(index) + ")";
}

}  // namespace

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes RecordBytes(const HubConfigRecord& record) {
    // The qualifier picks the outer namespace's function; this wrapper has the same name and only
    // copies the result into a vector.
    const auto bytes = marovel::RecordBytes(record);
    return Bytes(bytes.begin(), bytes.end());
}

HubConfigRecord RecordFromBytes(std::span<const uint8_t> bytes) {
    // Starts zeroed, so short input leaves the rest zero: 10 bytes fill the first 10 of 104. Bytes
    // beyond the record are ignored.
    HubConfigRecord record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

HubConfigRecord FactoryRecord() {
    return EncodeRecord(FactoryFormValues());
}

Bytes SetFrameBytes(const HubConfigRecord& record) {
    Bytes frame(std::begin(kSetCommand), std::end(kSetCommand));
    const Bytes body = hubsim::RecordBytes(record);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::string DescribeRecord(const HubConfigRecord& record) {
    static constexpr const char* kPortNames[kPortCount] = {"hub", "p1", "p2", "p3", "p4"};
    std::string text;
    for (int p = 0; p < kPortCount; ++p) {
        const PortFormat& port = PortAt(record, p);
        text += kPortNames[p];
        text += ' ';
        // The baud list holds numbers, so IndexText, which takes texts, cannot serve; an index
        // past the end gets the same form, such as ?(200).
        text += port.baudIndex < kBaudRateList.size()
                    ? std::to_string(kBaudRateList[port.baudIndex])
                    : "?(" + std::to_string(port.baudIndex) + ")";
        text += ' ' + IndexText(kDataBitsList, port.dataBitsIndex);
        text += ' ' + IndexText(kStopBitsList, port.stopBitsIndex);
        text += ' ' + IndexText(kParityList, port.parityIndex);
        text += " | ";
    }
    text += "interval " + std::to_string(Get16(record.forwardInterval)) + " ms";
    text += ", frame timeout " + std::to_string(Get16(record.frameTimeout)) + " ms";
    // Any value other than zero reads as on.
    text += Get16(record.multiMaster) != 0 ? ", multi-master on" : ", multi-master off";
    text += ", slave timeout " + std::to_string(Get16(record.slaveTimeout)) + " ms";
    return text;
}

}  // namespace marovel::hubsim
