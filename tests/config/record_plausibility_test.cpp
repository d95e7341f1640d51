// Which bytes make a record unusual: a table of records, each with the
// offsets that must be flagged and no others.
#include <gtest/gtest.h>

#include <vector>

#include "config/form_values.h"
#include "config/record_codec.h"
#include "config/record_plausibility.h"
#include "support/factory_record.h"

namespace marovel {
namespace {

// Each case starts from a fresh factory record, alters it and compares the complete list of
// flagged offsets, so a missed byte and a wrongly flagged one both fail.
TEST(RecordPlausibilityTest, FlagsExactlyTheBytesNoHubHolds) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; everything a
        // case changes comes in through the reference.
        void (*change)(HubConfigRecord&);
        // Offsets must be listed in ascending order, since the loop below collects them that way
        // and the vectors are compared element by element.
        std::vector<size_t> unusual;
    };
    const Case cases[] = {
        {"the factory record", [](HubConfigRecord&) {}, {}},
        {"all zeros", [](HubConfigRecord& r) { r = HubConfigRecord{}; }, {}},
        {"the last item of every list, every number at its maximum, multi-master on",
         [](HubConfigRecord& r) {
             for (int p = 0; p < kPortCount; ++p) {
                 PortAt(r, p) = PortFormat{9, 1, 3, 2, {}};
             }
             Put16(r.forwardInterval, 65535);
             Put16(r.frameTimeout, 65535);
             Put16(r.multiMaster, 1);
             Put16(r.slaveTimeout, 65535);
         },
         {}},
        {"the first and last reserved bytes of the record",
         [](HubConfigRecord& r) {
             r.reserved[0] = 1;
             r.reserved[15] = 0x80;
         },
         {0, 15}},
        {"a reserved byte of the hub port and the last of port 4",
         [](HubConfigRecord& r) {
             r.hub.reserved[0] = 3;
             // The hub's port block starts at offset 16 and its reserved bytes follow four index
             // bytes, giving 16 + 4 = 20. Port 4 starts at 80, so its last reserved byte is 80 + 4
             // + 11 = 95.
             r.port4.reserved[11] = 0xFF;
         },
         {20, 95}},
        {"each list one past its end",
         [](HubConfigRecord& r) {
             // A different field in each port block checks both the limit and the offset: 16 + 0,
             // 32 + 1, 48 + 2 and 64 + 3.
             r.hub.baudIndex = 10;
             r.port1.dataBitsIndex = 2;
             r.port2.stopBitsIndex = 4;
             r.port3.parityIndex = 3;
         },
         {16, 33, 50, 67}},
        {"no selection (FF) in a baud list",
         [](HubConfigRecord& r) { r.port4.baudIndex = 0xFF; },
         {80}},
        {"multi-master 2", [](HubConfigRecord& r) { Put16(r.multiMaster, 2); }, {100}},
        {"multi-master 257", [](HubConfigRecord& r) { Put16(r.multiMaster, 257); }, {101}},
        {"multi-master FFFF", [](HubConfigRecord& r) { Put16(r.multiMaster, 0xFFFF); }, {100, 101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HubConfigRecord record = test::FactoryRecord();
        c.change(record);
        const auto flags = UnusualBytes(record);
        std::vector<size_t> flagged;
        for (size_t i = 0; i < flags.size(); ++i) {
            if (flags[i]) {
                flagged.push_back(i);
            }
        }
        EXPECT_EQ(flagged, c.unusual);
        // The overall verdict must agree with the flags: a record is plausible exactly when no
        // byte is expected to be flagged.
        EXPECT_EQ(PlausibleRecord(record), c.unusual.empty());
    }
}

}  // namespace
}  // namespace marovel
