// Profiles against records: writing a hub's record as a profile and reading it
// back, putting a partial profile over a record byte by byte, the diff lines,
// and the text and hex renderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/profile_diff.h"
#include "config/profile_reader.h"
#include "config/profile_writer.h"
#include "config/record_codec.h"
#include "config/record_text.h"
#include "support/factory_record.h"

namespace marovel {
namespace {

using Bytes = std::array<uint8_t, kRecordSize>;

using test::FactoryRecord;

// The factory record with bytes written over it at offset.
HubConfigRecord Patched(std::vector<std::pair<size_t, std::vector<uint8_t>>> patches) {
    // Patches apply in order, so a later one wins where two overlap. std::copy checks no bounds:
    // offset plus run length must stay within kRecordSize.
    Bytes bytes = RecordBytes(FactoryRecord());
    for (const auto& [offset, run] : patches) {
        std::copy(run.begin(), run.end(), bytes.begin() + static_cast<long>(offset));
    }
    return RecordFromBytes(bytes);
}

Profile Read(const std::string& text) {
    // A read error is reported without stopping the test, since a fatal gtest assertion cannot be
    // used in a function that returns a value. The caller then goes on with whatever profile came
    // back.
    const ProfileReading reading = ReadProfile(text, "test.json");
    EXPECT_EQ(reading.error, "") << text;
    return reading.profile;
}

// What a hub holds that a profile cannot: positions outside their lists (10
// at the hub port's baud, FF at port 4's parity), multi-master 256, the
// largest times, reserved bytes.
HubConfigRecord OddRecord() {
    // Each port's four positions (baud, data bits, stop bits, parity) open a 16-byte slot: the hub
    // port at 16, distribution port n at 16 + 16n. Port 4's parity is therefore 80 + 3 = 83. From
    // 96 on come four 16-bit values, low byte first: forward interval, frame timeout,
    // multi-master, slave timeout. The pair 00 01 at 100 thus reads as 256.
    return Patched({{3, {0x11}},
                    {16, {0x0A}},
                    {24, {0x22, 0x33}},
                    {83, {0xFF}},
                    {96, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF}}});
}

// Pins the written text to the character, key order and indentation included, then applies it to a
// record that differs from the factory one in reserved bytes as well as fields. The bytes match
// only because ApplyProfile also clears bytes 3, 24 and 25, which no profile key names.
TEST(ProfileRecordTest, FactoryRecordWritesTheFactoryProfileAndReadsBack) {
    const ProfileText profile = WriteProfile(FactoryRecord());
    // One string serves all five ports because each holds the same factory positions: baud 3, the
    // fourth entry of the list (9600), and 0 for the other three.
    const std::string port =
        R"({"baud": 9600, "data_bits": 8, "stop_bits": "1", "parity": "none"})";
    EXPECT_EQ(profile.text,
              "{\n"
              "  \"format\": \"marovel-profile\",\n"
              "  \"version\": 1,\n"
              "  \"hub_port\": " +
                  port +
                  ",\n"
                  "  \"ports\": [\n"
                  "    " +
                  port +
                  ",\n"
                  "    " +
                  port +
                  ",\n"
                  "    " +
                  port +
                  ",\n"
                  "    " +
                  port +
                  "\n"
                  "  ],\n"
                  "  \"forward_interval_ms\": 10,\n"
                  "  \"frame_timeout_ms\": 20,\n"
                  "  \"multi_master\": false,\n"
                  "  \"slave_timeout_ms\": 200\n"
                  "}\n");
    EXPECT_TRUE(profile.warnings.empty());
    // Every field given: it makes any record the factory one.
    EXPECT_EQ(RecordBytes(ApplyProfile(OddRecord(), Read(profile.text))),
              RecordBytes(FactoryRecord()));
}

TEST(ProfileRecordTest, WhatAProfileCannotHoldIsWrittenAsTheWindowWouldSendItWithAWarning) {
    const ProfileText profile = WriteProfile(OddRecord());
    // The whole vector is compared, so the order counts too: fields in record order first, then a
    // single line for all the reserved bytes. The 65535 times produce no warning because a profile
    // can hold them.
    EXPECT_EQ(profile.warnings,
              (std::vector<std::string>{
                  "hub_port.baud: the record holds position 10, which is not in the list; "
                  "written as null",
                  "ports[3].parity: the record holds position 255, which is not in the list; "
                  "written as null",
                  "multi_master: the record holds 256; written as true",
                  "reserved record bytes 3, 24-25 are not zero; a profile does not keep them"}));
    EXPECT_NE(profile.text.find(R"("hub_port": {"baud": null, "data_bits": 8)"), std::string::npos)
        << profile.text;

    // Read back and written over the factory record: nulls as FF, 1 for
    // multi-master, 65535 kept, reserved bytes zero.
    const Bytes expected = RecordBytes(Patched(
        {{16, {0xFF}}, {83, {0xFF}}, {96, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xFF, 0xFF}}}));
    const HubConfigRecord back = ApplyProfile(FactoryRecord(), Read(profile.text));
    EXPECT_EQ(RecordBytes(back), expected);
    // And once more: a second round changes nothing.
    EXPECT_EQ(RecordBytes(ApplyProfile(OddRecord(), Read(WriteProfile(back).text))), expected);
}

// Compares all record bytes, not just the named ones, so a field that was wrongly reset to a
// default would show up as well as one written to the wrong place.
TEST(ProfileRecordTest, APartialProfileChangesOnlyTheBytesItNames) {
    // The base holds what the window would not send back unchanged: an
    // out-of-list position in a field the file leaves alone stays as it is.
    const HubConfigRecord base = Patched({{16, {0x0A}}, {96, {0x30, 0x00}}});
    // Changes are raw record bytes. For ports[1], stop bits "0.5" is position 1 and parity "ODD"
    // position 2, at 48 + 2 = 50 and 51. The slave timeout 350 is 0x015E, stored as 5E 01. Baud
    // 1200 is position 0, which must still count as given and replace the base's 0A.
    struct Case {
        std::string fields;
        std::vector<std::pair<size_t, std::vector<uint8_t>>> changes;  // over the base
    } cases[] = {
        {"", {}},
        {R"("ports": [{}, {}, {"baud": 115200}, {}])", {{64, {0x09}}}},
        {R"("ports": [{}, {"stop_bits": "0.5", "parity": "ODD"}, {}, {"baud": null}])",
         {{50, {0x01, 0x02}}, {80, {0xFF}}}},
        {R"("hub_port": {"baud": 1200})", {{16, {0x00}}}},
        {R"("frame_timeout_ms": 65535, "multi_master": true)", {{98, {0xFF, 0xFF, 0x01, 0x00}}}},
        {R"("slave_timeout_ms": 350)", {{102, {0x5E, 0x01}}}},
    };
    for (const Case& c : cases) {
        // Rebuilt from the base for each case, so one case's changes do not leak into the next.
        Bytes expected = RecordBytes(base);
        for (const auto& [offset, run] : c.changes) {
            std::copy(run.begin(), run.end(), expected.begin() + static_cast<long>(offset));
        }
        // The comma goes in only when fields follow; a trailing one would make the empty case
        // invalid JSON.
        const std::string text = R"({"format": "marovel-profile", "version": 1)" +
                                 (c.fields.empty() ? "" : ", " + c.fields) + "}";
        EXPECT_EQ(RecordBytes(ApplyProfile(base, Read(text))), expected) << c.fields;
    }
}

// A line needs two things: the second side gives the field, and its value differs from the first
// side's. Fields that only the first side gives produce none, which is why the comparison is not
// symmetric.
TEST(ProfileRecordTest, DiffGivesOneLinePerFieldTheSecondSideWouldChange) {
    const std::string opening = R"({"format": "marovel-profile", "version": 1, )";
    // Taken from a record, this profile gives every field, so no line starting from it can read
    // "(not given)".
    const Profile factory = ProfileOfRecord(FactoryRecord());
    const Profile port3 = Read(opening + R"("ports": [{}, {}, {"baud": 115200}, {}]})");
    // The keys are deliberately out of order, ports before hub_port and parity before baud, while
    // the expected lines follow the field order.
    const Profile mixed =
        Read(opening + R"("multi_master": true, "ports": [{}, {}, {"baud": 115200}, {}],)" +
             R"( "hub_port": {"parity": "Even", "baud": null}})");
    struct Case {
        const char* name;
        Profile from;
        Profile to;
        std::vector<std::string> lines;
    } cases[] = {
        {"equal", factory, factory, {}},
        {"one field given", factory, port3, {"ports[2].baud: 9600 -> 115200"}},
        {"a file that gives nothing changes nothing",
         port3,
         Read(R"({"format": "marovel-profile", "version": 1})"),
         {}},
        {"fields in the file's order, whatever the keys' order",
         factory,
         mixed,
         {"hub_port.baud: 9600 -> null", "hub_port.parity: \"none\" -> \"even\"",
          "ports[2].baud: 9600 -> 115200", "multi_master: false -> true"}},
        {"a field the first file leaves out",
         port3,
         mixed,
         {"hub_port.baud: (not given) -> null", "hub_port.parity: (not given) -> \"even\"",
          "multi_master: (not given) -> true"}},
    };
    // Between port3 and mixed, ports[2].baud is 115200 on both sides and so gives no line, though
    // both files name it.
    for (const Case& c : cases) {
        EXPECT_EQ(DiffProfiles(c.from, c.to), c.lines) << c.name;
    }

    // The hub against a file: position 10 is not null, FF is.
    const HubConfigRecord hub = Patched({{16, {0x0A}}, {32, {0xFF}}});
    // Three fields are given but one line is expected: ports[0].baud is null against FF at byte
    // 32, and the frame timeout is 20 on both sides. Only the hub port's 0A differs from null.
    const Profile nulls = Read(opening + R"("hub_port": {"baud": null}, )" +
                               R"("ports": [{"baud": null}, {}, {}, {}], "frame_timeout_ms": 20})");
    EXPECT_EQ(DiffRecordAndProfile(hub, nulls),
              (std::vector<std::string>{"hub_port.baud: position 10 -> null"}));
    // The same line as the profile-to-profile case above, so a record in range reads the same by
    // either route.
    EXPECT_EQ(DiffRecordAndProfile(FactoryRecord(), port3),
              (std::vector<std::string>{"ports[2].baud: 9600 -> 115200"}));
}

// One record goes through both renderings, so the two can be checked against each other: the patch
// at 48 is distribution port 2's row in the table and row 0030 in the dump.
TEST(ProfileRecordTest, RendersARecordAsATableAndAsHex) {
    const HubConfigRecord record =
        Patched({{16, {0x0A}}, {48, {0x09, 0x01, 0x03, 0x02}}, {100, {0x01, 0x00}}});
    // The patched bytes 09 01 03 02 are list positions: 115200, 9, "1.5" and "odd". Position 10
    // has no list entry, so the number itself is shown. Column widths are part of the expected
    // text.
    EXPECT_EQ(RecordTable(record),
              "port                 baud         data bits  stop bits  parity\n"
              "hub port             position 10  8          1          none\n"
              "distribution port 1  9600         8          1          none\n"
              "distribution port 2  115200       9          1.5        odd\n"
              "distribution port 3  9600         8          1          none\n"
              "distribution port 4  9600         8          1          none\n"
              "\n"
              "forward interval  10 ms\n"
              "frame timeout     20 ms\n"
              "multi-master      on\n"
              "slave timeout     200 ms\n");
    // Row labels are hexadecimal offsets. The 104 bytes fill six rows of 16 and leave 8 for the
    // last, where 14 00 is the frame timeout 20 and C8 00 the slave timeout 200.
    EXPECT_EQ(RecordHexDump(record),
              "0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0010  0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0020  03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0030  09 01 03 02 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0040  03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0050  03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0060  0A 00 14 00 01 00 C8 00\n");
}

// Offsets told as runs, as the warnings and the read-back failure name them.
TEST(RecordOffsetRuns, GroupsNeighboursAndReachesBothEnds) {
    struct Case {
        std::vector<size_t> marked;
        std::string runs;
    };
    // Covers nothing marked, a lone offset at either end, two neighbours already joined as a
    // range, and a run still open at the last byte, which has to be closed without an unmarked
    // offset after it.
    const std::vector<Case> cases = {
        {{}, ""},
        {{0}, "0"},
        {{kRecordSize - 1}, "103"},
        {{3, 24, 25}, "3, 24-25"},
        {{0, 1, 2, 101, 102, 103}, "0-2, 101-103"},
    };
    for (const Case& c : cases) {
        // RecordOffsetRuns asks a predicate about offsets instead of taking a list, so each case's
        // list is wrapped in a lookup. It holds c by reference and is used only within this pass
        // of the loop.
        const auto marked = [&c](size_t i) {
            return std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
        };
        EXPECT_EQ(RecordOffsetRuns(marked), c.runs);
    }
    // With everything marked there is one run over the whole record, ending at kRecordSize - 1 =
    // 103.
    EXPECT_EQ(RecordOffsetRuns([](size_t) { return true; }), "0-103");
}

}  // namespace
}  // namespace marovel
