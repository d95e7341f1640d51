// Units for the store's tests: each sample differs from the others in every
// field a filter or an output looks at, so that a column written to the
// wrong place or read from the wrong one shows.
#pragma once

#include <string>

#include "units/unit_record.h"
#include "units/unit_store.h"

namespace marovel::test {

// Sample i of a station: finished at a fixed base time + i minutes, result
// cycling through written, unchanged, failed and interrupted, batch
// "WO-<i % 3>", profile "p<i % 2>.json", a record with byte 16 = i.
units::UnitRecord SampleUnit(int i, const std::string& station = "station-a");

// Options for a store at path, without a server.
units::StoreOptions StoreAt(const std::string& path,
                            std::chrono::milliseconds busyTimeout = std::chrono::seconds(5));

// Whether the two units are the same, with a message naming the first field
// that differs (for EXPECT_TRUE(...) << ).
std::string UnitDifference(const units::UnitRecord& a, const units::UnitRecord& b);

}  // namespace marovel::test
