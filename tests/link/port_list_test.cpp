// The system's port list on the real system (a fake device tree is
// port_udev_test.cpp's), and the main window's port list filled from a list
// whose ports come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/model_window.h"

namespace marovel::test {
namespace {

namespace fs = std::filesystem;

TEST(SystemPortList, TheRealSystemListNamesDeviceNodes) {
    std::vector<std::string> names;
    ASSERT_TRUE(SystemPortListSource()(names));
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
        EXPECT_TRUE(fs::exists(name)) << name;
    }
}

// The main window on the window model, its ports from a list whose ports
// come and go.
class PortDropDownTest : public ::testing::Test {
protected:
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        for (int i = 0; i < window.GetCount(IDC_PORT); ++i) {
            items.push_back(window.GetLBText(IDC_PORT, i));
        }
        return items;
    }

    // The system's ports, as a list source gives them.
    void Plug(const std::string& port) {
        system.push_back(port);
        std::sort(system.begin(), system.end());
    }
    void Unplug(const std::string& port) { std::erase(system, port); }

    std::vector<std::string> system;
    bool listReadable = true;
    ModelWindow window{IDD_MAIN_DIALOG};
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    MainDialog dlg{window, *link, [this](std::vector<std::string>& names) {
                       if (listReadable) {
                           names = system;
                       }
                       return listReadable;
                   }};
};

TEST_F(PortDropDownTest, PortsThatComeAndGoShowAtTheNextDropDown) {
    Plug("/dev/ttyUSB0");
    Plug("/dev/ttyS0");
    window.Open(dlg);
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 0);

    Plug("/dev/ttyACM0");                     // adapter plugged in
    Unplug("/dev/ttyUSB0");                   // adapter unplugged
    EXPECT_EQ(window.GetCount(IDC_PORT), 2);  // nothing changes before the drop-down
    window.DropDown(IDC_PORT);
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0"}));
    // The user closes the list without a pick: the port chosen before is
    // still listed, now second, and stays chosen.
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 1);

    Unplug("/dev/ttyS0");  // the chosen port's adapter unplugged
    window.DropDown(IDC_PORT);
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyACM0"}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);

    // Plugged in again, it is listed but no longer chosen: the choice was
    // lost with it.
    Plug("/dev/ttyS0");
    window.DropDown(IDC_PORT);
    EXPECT_EQ(window.GetCount(IDC_PORT), 2);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);
}

TEST_F(PortDropDownTest, AListThatCannotBeReadKeepsTheEntriesAndTheSelection) {
    Plug("/dev/ttyUSB0");
    Plug("/dev/ttyUSB1");
    window.Open(dlg);
    window.SetCurSel(IDC_PORT, 1);
    listReadable = false;
    window.DropDown(IDC_PORT);
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 1);
}

TEST_F(PortDropDownTest, AnEmptyListEmptiesTheWindowsList) {
    Plug("/dev/ttyUSB0");
    window.Open(dlg);
    Unplug("/dev/ttyUSB0");
    window.DropDown(IDC_PORT);
    EXPECT_EQ(window.GetCount(IDC_PORT), 0);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);
}

TEST(PortDropDown, TheWindowKeepsTheOrderTheSystemGives) {
    ModelWindow window(IDD_MAIN_DIALOG);
    const std::vector<std::string> system = {"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyUSB1"};
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    MainDialog dlg(window, *link, [&](std::vector<std::string>& names) {
        names = system;
        return true;
    });
    window.Open(dlg);
    window.DropDown(IDC_PORT);
    ASSERT_EQ(window.GetCount(IDC_PORT), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(window.GetLBText(IDC_PORT, i), system[static_cast<size_t>(i)]);
    }
}

}  // namespace
}  // namespace marovel::test
