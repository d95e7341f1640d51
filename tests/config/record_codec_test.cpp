// The record codec on its own: form values to the 104 bytes the hub reads,
// and back, checked against exact byte dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/record_codec.h"

namespace marovel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encoded(const FormValues& values) {
    const auto bytes = RecordBytes(EncodeRecord(values));
    return Bytes(bytes.begin(), bytes.end());
}

// The factory record: 16 zero bytes, five blocks of 03 and 15 zeros, then
// 0A 00 14 00 00 00 C8 00.
Bytes FactoryBytes() {
    Bytes bytes(16, 0);
    for (int p = 0; p < kPortCount; ++p) {
        bytes.push_back(0x03);
        bytes.insert(bytes.end(), 15, 0);
    }
    for (uint8_t b : {0x0A, 0x00, 0x14, 0x00, 0x00, 0x00, 0xC8, 0x00}) {
        bytes.push_back(b);
    }
    return bytes;
}

TEST(RecordCodecTest, FactoryValuesEncodeToTheFactoryRecord) {
    EXPECT_EQ(Encoded(FactoryFormValues()), FactoryBytes());
    const SetFrame frame = MakeSetFrame(EncodeRecord(FactoryFormValues()));
    EXPECT_EQ(std::string(frame.command, 4), "SET ");
    EXPECT_EQ(DecodeRecord(frame.record), FactoryFormValues());
}

struct EncodeCase {
    const char* name;
    void (*change)(FormValues&);
    size_t offset;   // record offset of the bytes checked
    Bytes expected;  // the bytes there
};

TEST(RecordCodecTest, EncodesEachValueAtItsPlace) {
    const EncodeCase cases[] = {
        {"70000 keeps its low 16 bits",
         [](FormValues& v) { v.forwardInterval = 70000; },
         96,
         {0x70, 0x11}},
        {"an empty field reads as 0", [](FormValues& v) { v.frameTimeout = 0; }, 98, {0x00, 0x00}},
        {"65535", [](FormValues& v) { v.forwardInterval = 65535; }, 96, {0xFF, 0xFF}},
        {"a pasted -1 is 65535", [](FormValues& v) { v.frameTimeout = -1; }, 98, {0xFF, 0xFF}},
        {"20000, past the label's maximum",
         [](FormValues& v) { v.forwardInterval = 20000; },
         96,
         {0x20, 0x4E}},
        {"slave timeout travels with multi-master off",
         [](FormValues& v) {
             v.multiMaster = false;
             v.slaveTimeout = 350;
         },
         100,
         {0x00, 0x00, 0x5E, 0x01}},
        {"multi-master on is 1", [](FormValues& v) { v.multiMaster = true; }, 100, {0x01, 0x00}},
        {"no selection travels as FF", [](FormValues& v) { v.ports[0].baud = -1; }, 16, {0xFF}},
        {"distribution port 4 at 80-83",
         [](FormValues& v) {
             v.ports[4] = PortPositions{9, 1, 3, 2};
         },
         80,
         {0x09, 0x01, 0x03, 0x02}},
        {"distribution port 2 at 48",
         [](FormValues& v) { v.ports[2].stopBits = 1; },
         48,
         {0x03, 0x00, 0x01, 0x00}},
    };
    for (const EncodeCase& c : cases) {
        FormValues values = FactoryFormValues();
        c.change(values);
        const Bytes bytes = Encoded(values);
        EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(c.offset),
                        bytes.begin() + static_cast<long>(c.offset + c.expected.size())),
                  c.expected)
            << c.name;
        // Every reserved byte stays zero.
        for (size_t i = 0; i < kRecordSize; ++i) {
            const bool reserved = i < 16 || (i < 96 && (i - 16) % 16 >= 4);
            if (reserved) {
                EXPECT_EQ(bytes[i], 0) << c.name << ", byte " << i;
            }
        }
    }
}

struct DecodeCase {
    const char* name;
    size_t offset;
    Bytes bytes;                  // written over the factory record at offset
    void (*expect)(FormValues&);  // the change from the factory values
};

TEST(RecordCodecTest, DecodesWhatTheHubSends) {
    const DecodeCase cases[] = {
        {"FF FF is 65535", 96, {0xFF, 0xFF}, [](FormValues& v) { v.forwardInterval = 65535; }},
        {"multi-master 256 means on",
         100,
         {0x00, 0x01},
         [](FormValues& v) { v.multiMaster = true; }},
        {"a position past its list is kept for the form to refuse",
         16,
         {0x0A},
         [](FormValues& v) { v.ports[0].baud = 10; }},
        {"09 at 80 is 115200 on distribution port 4",
         80,
         {0x09},
         [](FormValues& v) { v.ports[4].baud = 9; }},
        {"reserved bytes are ignored", 0, Bytes(16, 0xAA), [](FormValues&) {}},
        {"a port block's reserved bytes are ignored", 36, Bytes(12, 0x55), [](FormValues&) {}},
    };
    for (const DecodeCase& c : cases) {
        Bytes bytes = FactoryBytes();
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
        FormValues expected = FactoryFormValues();
        c.expect(expected);
        EXPECT_EQ(DecodeRecord(RecordFromBytes(
                      std::span<const uint8_t, kRecordSize>(bytes.data(), kRecordSize))),
                  expected)
            << c.name;
    }
}

}  // namespace
}  // namespace marovel
