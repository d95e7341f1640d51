/*
 * Makes units and store options for tests, computing a unit's fields from an index so that a test
 * can tell beforehand what sample i holds. The cycles differ in length, such as 2 for the profile,
 * 3 for the batch and 4 for the result, so neighbouring samples combine their values differently.
 * Units are compared with SameUnit, and both are printed as JSON when they differ.
 */
#include "unit_samples.h"

#include "config/hex_text.h"
#include "config/record_codec.h"
#include "units/unit_output.h"
#include "units/unit_time.h"

namespace marovel::test {

units::UnitRecord SampleUnit(int i, const std::string& station) {
    using namespace std::chrono;
    units::UnitRecord unit = units::NewUnitRecord();
    unit.finishedAt = units::UnitTimeOfMs(1767225600000) + minutes(i) + milliseconds(i % 1000);
    unit.duration = milliseconds(20 + i % 50);
    unit.startedAt = unit.finishedAt - unit.duration;
    unit.station = station;
    unit.operatorName = i % 4 == 0 ? "" : "operator " + std::to_string(i % 4);
    unit.batch = "WO-" + std::to_string(i % 3);
    unit.port = "/dev/ttyUSB" + std::to_string(i % 8);
    unit.byId = i % 2 == 0 ? "/dev/serial/by-id/usb-FTDI_FT232R_A" + std::to_string(i) : "";
    unit.byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(i % 8);
    unit.profileName = "p" + std::to_string(i % 2) + ".json";
    // 63 letters and a digit make 64 characters, the length of a SHA-256 in hex.
    unit.profileSha256 = std::string(63, i % 2 == 0 ? 'a' : 'b') + std::to_string(i % 2);
    unit.result = static_cast<units::UnitResult>(i % 4);
    HubConfigRecord before{};
    for (int p = 0; p < kPortCount; ++p) {
        PortAt(before, p).baudIndex = 3;  // 9600
    }
    before.reserved[0] = static_cast<uint8_t>(i);
    unit.before = before;
    HubConfigRecord after = before;
    // The two records differ in this byte alone, byte 64: the baud index goes from 3 (9600) to 9
    // (115200).
    after.port3.baudIndex = 9;
    unit.after = after;
    if (unit.result == units::UnitResult::kFailed) {
        unit.exitCode = 6;
        unit.reason = "the record read back differs at record bytes 64";
    } else if (unit.result == units::UnitResult::kInterrupted) {
        unit.exitCode = 130;
        unit.reason = "interrupted during SET";
        unit.after.reset();
    }
    unit.reset = i % 5 == 0;
    return unit;
}

units::StoreOptions StoreAt(const std::string& path, std::chrono::milliseconds busyTimeout) {
    units::StoreOptions options;
    options.path = path;
    options.busyTimeout = busyTimeout;
    return options;
}

std::string UnitDifference(const units::UnitRecord& a, const units::UnitRecord& b) {
    if (units::SameUnit(a, b)) {
        return {};
    }
    return "units differ:\n  " + units::UnitJson(a) + "\n  " + units::UnitJson(b);
}

}  // namespace marovel::test
