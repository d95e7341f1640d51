// Reads arbitrary bytes as a profile file: the reader must give either a
// profile or one message, a single line naming the file, and never crash or
// hang. A text it accepts holds no raw NUL byte. A profile it accepts, put
// over a record, must change exactly the fields it gives; written out as a
// profile and read again, the result must put the same record back.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/profile_reader.h"
#include "config/profile_writer.h"
#include "config/record_codec.h"

using namespace marovel;

namespace {

// A record with every value in its list, unlike the factory one in each field.
HubConfigRecord OtherRecord() {
    FormValues values;
    for (PortPositions& port : values.ports) {
        port = PortPositions{9, 1, 2, 1};
    }
    values.forwardInterval = 65535;
    values.frameTimeout = 1;
    values.multiMaster = true;
    values.slaveTimeout = 0;
    return EncodeRecord(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ProfileReading reading = ReadProfile(text, "fuzz.json");
    if (!reading.error.empty()) {
        const std::string_view prefix = "fuzz.json: ";
        bool printable = true;
        for (const char c : reading.error) {
            printable = printable && static_cast<unsigned char>(c) >= 0x20;
        }
        if (!reading.error.starts_with(prefix) || reading.error.size() == prefix.size() ||
            !printable || !(reading.profile == Profile{})) {
            __builtin_trap();
        }
        return 0;
    }

    // JSON holds a NUL only escaped: a raw one is never part of a profile.
    if (text.find('\0') != std::string_view::npos) {
        __builtin_trap();
    }

    for (const HubConfigRecord& base : {EncodeRecord(FactoryFormValues()), OtherRecord()}) {
        const HubConfigRecord merged = ApplyProfile(base, reading.profile);
        const FormValues before = DecodeRecord(base);
        const FormValues after = DecodeRecord(merged);
        for (int f = 0; f < kProfileFieldCount; ++f) {
            int expected = FieldValue(before, f);
            if (reading.profile.given[static_cast<size_t>(f)]) {
                expected = FieldValue(reading.profile.values, f);
                if (IsListField(f) && expected == -1) {
                    expected = 0xFF;  // null travels as FF
                }
            }
            if (FieldValue(after, f) != expected) {
                __builtin_trap();
            }
        }

        const ProfileReading again = ReadProfile(WriteProfile(merged).text, "written.json");
        if (!again.error.empty() ||
            RecordBytes(ApplyProfile(HubConfigRecord{}, again.profile)) != RecordBytes(merged)) {
            __builtin_trap();
        }
    }
    return 0;
}
