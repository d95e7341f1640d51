// The port list from the registry: a key of the test's own, in the order its
// values were made; and the system's key, which lists COM1 under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/port_list.h"
#include "link/port_list_win32.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

constexpr const wchar_t* kTestKey = L"Software\\MarovelTests\\SERIALCOMM";

class RegistryPortListTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MarovelTests");
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MarovelTests");
    }
    void Add(const wchar_t* device, const wchar_t* port) {
        const DWORD bytes = static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t));
        ASSERT_EQ(
            RegSetValueExW(key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), bytes),
            ERROR_SUCCESS);
    }
    HKEY key = nullptr;
};

TEST_F(RegistryPortListTest, PortsComeInTheRegistrysOrderNeverSorted) {
    // Windows enumerates values in the order they were made, Wine by name;
    // here both orders agree, and neither is the order of the port names.
    Add(L"\\Device\\Serial0", L"COM3");
    Add(L"\\Device\\Serial1", L"COM1");
    Add(L"\\Device\\Serial2", L"COM10");
    // A device name far longer than the 50 bytes an 8-bit lister would fetch.
    Add(L"\\Device\\Serial3_of_a_USB_serial_adapter_with_a_very_long_device_name", L"COM12");
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(ReadRegistryPortList(HKEY_CURRENT_USER, kTestKey, names));
    EXPECT_EQ(names, (std::vector<std::string>{"COM3", "COM1", "COM10", "COM12"}));
}

TEST_F(RegistryPortListTest, AnEmptyKeyEmptiesTheListAndAMissingOneLeavesItAsItWas) {
    std::vector<std::string> names{"COM5"};
    ASSERT_TRUE(ReadRegistryPortList(HKEY_CURRENT_USER, kTestKey, names));
    EXPECT_TRUE(names.empty());
    names = {"COM5"};
    EXPECT_FALSE(ReadRegistryPortList(HKEY_CURRENT_USER, L"Software\\MarovelTests\\None", names));
    EXPECT_EQ(names, std::vector<std::string>{"COM5"});
}

TEST(SystemPortList, ListsThePortsOfTheSystemsKey) {
    std::vector<std::string> names;
    ASSERT_TRUE(SystemPortListSource()(names));
    if (UnderWine()) {
        // The test prefix maps COM1 (HKLM\Software\Wine\Ports).
        EXPECT_NE(std::find(names.begin(), names.end(), "COM1"), names.end());
    }
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("COM", 0), 0u) << name;
    }
}

}  // namespace
}  // namespace marovel::test
