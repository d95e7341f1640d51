// The configuration record: the bytes Set produces from the form and what a
// received record does to the form.
#include <array>
#include <string>

#include "config/choice_lists.h"
#include "dialog/form_controls.h"
#include "dialog_fixture.h"
#include "toolkit/dialog_int.h"

namespace marovel::test {
namespace {

// The SET frame the form encodes now, as the bytes Set sends.
std::string FrameBytes(const MainDialog& dlg) {
    // The local keeps the frame alive while its bytes are copied. Raw memory is compared, so a
    // change to the order, size or padding of the SetFrame fields shows up in the tests.
    const SetFrame frame = dlg.BuildRecordFromForm();
    return std::string(reinterpret_cast<const char*>(&frame), sizeof frame);
}

// Spelled out by hand instead of taken from the encoder, so that an encoder mistake cannot hide in
// the expected value. The length is 4 + 16 + 5 * 16 + 8 = 108 bytes.
std::string FactoryFrame() {
    std::string frame = "SET ";
    frame += std::string(16, '\0');
    for (int p = 0; p < 5; ++p) {
        // Baud position 3 is 9600. The 15 zeros are the other three selections, all at position 0,
        // and 12 reserved bytes.
        frame += '\x03';
        frame += std::string(15, '\0');
    }
    // Four 16-bit numbers, low byte first, at offsets 100 to 106: interval 10, frame timeout 20,
    // multi-master 0 and slave timeout 200.
    frame += Bytes({0x0A, 0x00, 0x14, 0x00, 0x00, 0x00, 0xC8, 0x00});
    return frame;
}

// Record offsets are four less than frame offsets, as the tag is cut off: the multi-master field
// is at 104 in the frame and at 100 here.
std::array<uint8_t, kRecordSize> FactoryRecord() {
    const std::string frame = FactoryFrame();
    std::array<uint8_t, kRecordSize> record{};
    std::memcpy(record.data(), frame.data() + 4, kRecordSize);
    return record;
}

TEST_F(DialogTest, FactoryFormGivesTheFactoryFrame) {
    EXPECT_EQ(FrameBytes(dlg), FactoryFrame());
}

TEST_F(DialogTest, SetSendsTheFactoryFrameAt600ms) {
    window.Click(IDC_SET);
    window.RunUntil(600);
    ASSERT_EQ(link.writes.size(), 1u);
    EXPECT_EQ(link.writes[0].at, 600);
    EXPECT_EQ(link.writes[0].bytes, FactoryFrame());
}

struct FieldCase {
    int field;
    const char* text;
    // Counted from the start of the frame, tag included.
    size_t frameOffset;
    std::string expected;  // two bytes, low first
};

// 70000 is 0x11170 and travels as 70 11, and -1 as FF FF. 2147483648 no longer fits an int, so it
// is read as 0 and not cut down to its low bits.
TEST_F(DialogTest, FieldsTravelAsTheirLow16Bits) {
    const FieldCase cases[] = {
        {IDC_FORWARD_INTERVAL, "70000", 100, Bytes({0x70, 0x11})},
        {IDC_FORWARD_INTERVAL, "65535", 100, Bytes({0xFF, 0xFF})},
        {IDC_FORWARD_INTERVAL, "20000", 100, Bytes({0x20, 0x4E})},  // past the label's maximum
        {IDC_FRAME_TIMEOUT, "", 102, Bytes({0x00, 0x00})},
        {IDC_FRAME_TIMEOUT, "  42ms", 102, Bytes({0x2A, 0x00})},
        {IDC_FRAME_TIMEOUT, "abc", 102, Bytes({0x00, 0x00})},
        {IDC_FRAME_TIMEOUT, "-1", 102, Bytes({0xFF, 0xFF})},  // pasted text
        {IDC_FRAME_TIMEOUT, "2147483647", 102, Bytes({0xFF, 0xFF})},
        {IDC_FRAME_TIMEOUT, "2147483648", 102, Bytes({0x00, 0x00})},
        {IDC_SLAVE_TIMEOUT, "350", 106, Bytes({0x5E, 0x01})},  // sent while disabled
    };
    for (const FieldCase& c : cases) {
        // Puts back the field the case before changed; otherwise its bytes would spoil the
        // comparison of the whole frame.
        window.Click(IDC_RESTORE);
        window.SetItemText(c.field, c.text);
        EXPECT_EQ(FrameBytes(dlg).substr(c.frameOffset, 2), c.expected) << '"' << c.text << '"';
        // Every other byte stays as in the factory frame.
        std::string expected = FactoryFrame();
        expected.replace(c.frameOffset, 2, c.expected);
        EXPECT_EQ(FrameBytes(dlg), expected) << '"' << c.text << '"';
    }
    EXPECT_FALSE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
}

TEST(DialogInt, ReadsTheLeadingSignedNumber) {
    // Leading blanks are skipped and reading stops at the first character that is not a digit. A
    // number outside the int range gives 0, not the nearest limit. The smallest int is written as
    // a subtraction because 2147483648 is itself no int.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"7", 7},
        {"  12", 12},
        {"12abc", 12},
        {"-34", -34},
        {"- 3", 0},
        {"x1", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseDialogInt(text), value) << '"' << text << '"';
    }
}

TEST_F(DialogTest, ListSelectionsTravelAsPositionsInIdentifierOrder) {
    for (int p = 0; p < kPortCount; ++p) {
        // The four formulas give neighbouring ports different positions, so swapped ports or
        // fields are noticed. Port 2 gets 7, 0, 1 and 2.
        window.SetCurSel(FormatListId(p, 0), 9 - p);
        window.SetCurSel(FormatListId(p, 1), p % 2);
        window.SetCurSel(FormatListId(p, 2), 3 - p % 4);
        window.SetCurSel(FormatListId(p, 3), p % 3);
    }
    window.Click(IDC_MULTI_MASTER);
    const std::string frame = FrameBytes(dlg);
    for (int p = 0; p < kPortCount; ++p) {
        // Tag, 16 reserved bytes, then 16 bytes for each port: port 2 starts at 52.
        const size_t at = 4 + 16 + 16 * p;
        EXPECT_EQ(frame.substr(at, 4), Bytes({9 - p, p % 2, 3 - p % 4, p % 3})) << "port " << p;
        EXPECT_EQ(frame.substr(at + 4, 12), std::string(12, '\0'));
    }
    EXPECT_EQ(frame.substr(104, 2), Bytes({0x01, 0x00}));
}

TEST_F(DialogTest, MultiMaster256ChecksTheBoxAndSetSendsOne) {
    auto record = FactoryRecord();
    // Low byte first, these two make 256. A check of the low byte alone would take it for off.
    record[100] = 0x00;
    record[101] = 0x01;
    dlg.ApplyRecordToForm(record);
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 1);
    EXPECT_TRUE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    // The box holds only on or off, so the 256 comes back as 1.
    EXPECT_EQ(FrameBytes(dlg).substr(104, 2), Bytes({0x01, 0x00}));

    record[101] = 0x00;  // off again: box cleared, field disabled
    dlg.ApplyRecordToForm(record);
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 0);
    EXPECT_FALSE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
}

TEST_F(DialogTest, PositionPastItsListLeavesNoSelectionAndTravelsAsFF) {
    auto record = FactoryRecord();
    // The baud list has ten rows, 0 to 9, so position 10 is the first one past its end.
    record[16] = 0x0A;
    dlg.ApplyRecordToForm(record);
    EXPECT_EQ(window.GetCurSel(IDC_HUB_BAUD), -1);
    // No selection is -1, whose low byte is 0xFF. The cast is needed because a plain char may be
    // signed and would then compare as -1.
    EXPECT_EQ(static_cast<uint8_t>(FrameBytes(dlg)[20]), 0xFF);
}

TEST_F(DialogTest, RecordValuesReachTheirControls) {
    auto record = FactoryRecord();
    record[80] = 0x09;  // port 4 baud
    record[96] = 0xFF;  // forward interval 65535
    record[97] = 0xFF;
    record[98] = 0xFF;  // frame timeout 255
    record[99] = 0x00;
    // 0x2710 with the low byte first is 10000.
    record[102] = 0x10;  // slave timeout 10000
    record[103] = 0x27;
    dlg.ApplyRecordToForm(record);
    EXPECT_EQ(window.GetLBText(IDC_P4_BAUD, window.GetCurSel(IDC_P4_BAUD)), "115200");
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "65535");
    EXPECT_EQ(window.GetItemText(IDC_FRAME_TIMEOUT), "255");
    EXPECT_EQ(window.GetItemText(IDC_SLAVE_TIMEOUT), "10000");
    // The form must give back the same record, which also covers the fields not checked one by
    // one.
    EXPECT_EQ(FrameBytes(dlg).substr(4), std::string(record.begin(), record.end()));
}

TEST_F(DialogTest, ReservedBytesAreIgnoredAndNeverSent) {
    auto record = FactoryRecord();
    for (int i = 0; i < 16; ++i) {
        record[i] = 0xA5;
    }
    for (int p = 0; p < kPortCount; ++p) {
        for (int i = 4; i < 16; ++i) {
            // Each port gets its own filler, 0x11 for the first and 0x22 for the next, so a leaked
            // byte tells where it came from. Bytes 0 to 3 are left alone, as they hold the
            // selections.
            record[16 + 16 * p + i] = static_cast<uint8_t>(0x11 * (p + 1));
        }
    }
    dlg.ApplyRecordToForm(record);
    EXPECT_EQ(FrameBytes(dlg), FactoryFrame());
}

}  // namespace
}  // namespace marovel::test
