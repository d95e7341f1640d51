// The Windows files behind marovel-cli's platform seams, under Wine: which
// port a name leads to, a USB adapter's ids from Windows' device ids, a port
// that is not there, and files by UTF-8 names through the wide C functions.
// (Ctrl-C: cli_interrupt_test.sh, since Wine sends no console events
// between Windows programs but turns SIGINT into one.)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/profile_file.h"
#include "config/utf8_file.h"
#include "link/port_node.h"
#include "link/port_presence.h"
#include "link/port_state.h"
#include "link/usb_ids_win32.h"
#include "res/wide_text_win32.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

TEST(PortNodeWin32, NamesOfOnePortMeetAndOtherPortsDoNot) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"COM3", "com3", true},   {"COM3", "\\\\.\\COM3", true},   {"\\\\?\\com3", "Com3", true},
        {"COM3", "COM31", false}, {"COM1", "\\\\.\\COM10", false}, {"\\\\.\\", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortNode(c.a) == PortNode(c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(UsbIdsWin32, VendorProductAndSerialComeFromTheDeviceIdsWhereTheyHoldThem) {
    struct Case {
        const wchar_t* hardwareIds;  // a multi-string, as the registry holds it
        const wchar_t* instanceId;
        UsbIds expected;
    };
    const Case cases[] = {
        // A CDC ACM device with a serial number: the port is the USB device.
        {L"USB\\VID_2341&PID_0043&REV_0001\0USB\\VID_2341&PID_0043\0",
         L"USB\\VID_2341&PID_0043\\75833353035351F0D1B1",
         {"2341", "0043", "75833353035351F0D1B1"}},
        // Upper-case hex from Windows, lower case as Linux shows it.
        {L"USB\\VID_067B&PID_2303&REV_0300",
         L"USB\\VID_067B&PID_2303\\5&2A0F3B4&0&2",
         {"067b", "2303", ""}},
        // An interface of a composite device: the instance id is made up.
        {L"USB\\VID_1A86&PID_55D4&MI_00",
         L"USB\\VID_1A86&PID_55D4&MI_00\\6&1C2D3E4F&0&0000",
         {"1a86", "55d4", ""}},
        // A driver's own bus: the ids, but no serial number of the USB device.
        {L"FTDIBUS\\COMPORT&VID_0403&PID_6001",
         L"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
         {"0403", "6001", ""}},
        // A port on the board, and ids that are cut short or not hex.
        {L"ACPI\\PNP0501\0*PNP0501\0", L"ACPI\\PNP0501\\0", {}},
        {L"USB\\VID_04", L"USB\\VID_04\\X", {}},
        {L"USB\\VID_04G3&PID_6001", L"USB\\VID_04G3&PID_6001\\X", {}},
    };
    for (const Case& c : cases) {
        // The multi-string's length: up to its final pair of zeros.
        size_t length = 0;
        while (c.hardwareIds[length] != L'\0' || c.hardwareIds[length + 1] != L'\0') {
            ++length;
        }
        const UsbIds ids = ParseUsbIds({c.hardwareIds, length + 1}, c.instanceId);
        EXPECT_EQ(ids.vendorId, c.expected.vendorId) << Utf8(c.instanceId);
        EXPECT_EQ(ids.productId, c.expected.productId) << Utf8(c.instanceId);
        EXPECT_EQ(ids.serial, c.expected.serial) << Utf8(c.instanceId);
    }
}

TEST(PortStateWin32, APortThatIsNotThereIsGoneAndNotPresent) {
    const PortState state = ReadPortState("COM9");
    EXPECT_EQ(state.availability, PortAvailability::kGone);
    EXPECT_EQ(state.reason.stage, LinkFailureStage::kNotFound);
    EXPECT_EQ(state.reason.port, "COM9");
    EXPECT_FALSE(PortPresent("COM9"));
    EXPECT_FALSE(PortPresent("\\\\.\\COM9"));
}

TEST(Utf8FileWin32, FilesNamedInUtf8AreTheFilesOfThoseUnicodeNames) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring wide = std::wstring(temp) + L"配置 \u00e9\U0001F600.json";
    const std::string path = Utf8(wide);
    const std::string text =
        R"({"format": "marovel-profile", "version": 1, "ports": [{}, {}, {"baud": 115200}, {}]})";
    ASSERT_EQ(WriteTextFile(path, text), "");
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    const ProfileReading reading = ReadProfileFile(path);
    EXPECT_EQ(reading.error, "");

    std::FILE* file = OpenUtf8File(path, "ab");
    ASSERT_NE(file, nullptr);
    EXPECT_GE(std::fputs("\n", file), 0);
    EXPECT_EQ(SyncFile(file), 0);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_TRUE(DeleteFileW(wide.c_str()));

    const ProfileReading missing = ReadProfileFile(path);
    EXPECT_EQ(missing.error, path + ": cannot be opened: No such file or directory");
}

}  // namespace
}  // namespace marovel::test
