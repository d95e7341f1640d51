// The system's port list, read from a fake sysfs and /dev built in a
// temporary folder, and the main window's port list filled from it.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/fake_port_tree.h"
#include "support/model_window.h"

namespace marovel::test {
namespace {

namespace fs = std::filesystem;

TEST(SystemPortList, ListsHardwarePortsInNaturalOrderWithoutPhantoms) {
    struct Case {
        const char* what;
        std::vector<FakePortTree::Tty> ttys;
        std::vector<std::string> listed;  // names under /dev
    };
    const std::vector<Case> cases = {
        {"no tty at all", {}, {}},
        {"virtual ttys only",
         {{"tty0", false}, {"console", false}, {"ptmx", false}, {"tty63", false}},
         {}},
        {"phantom 8250 ports left out, real ones kept",
         {{"ttyS0", true, "4\n"},
          {"ttyS1", true, "0\n"},
          {"ttyS2", true, "0"},
          {"ttyS3", true, "16\n"},
          {"ttyUSB0"},
          {"ttyACM0"}},
         {"ttyACM0", "ttyS0", "ttyS3", "ttyUSB0"}},
        {"a type that cannot be read proves no phantom", {{"ttyS4"}}, {"ttyS4"}},
        {"type 0 marks phantoms only among the 8250 ports",
         {{"ttyAMA0", true, "0\n"}},
         {"ttyAMA0"}},
        {"no node under /dev: nothing to open", {{"ttyUSB3", true, "", false}}, {}},
        {"numbers in natural order",
         {{"ttyS10", true, "4"},
          {"ttyS2", true, "4"},
          {"ttyS1", true, "4"},
          {"ttyUSB10"},
          {"ttyUSB9"},
          {"ttyACM1"}},
         {"ttyACM1", "ttyS1", "ttyS2", "ttyS10", "ttyUSB9", "ttyUSB10"}},
        {"a '!' in a sysfs name is a '/' of the device name", {{"serial!port2"}}, {"serial/port2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortTree tree;
        for (const FakePortTree::Tty& tty : c.ttys) {
            tree.Add(tty);
        }
        std::vector<std::string> expected;
        for (const std::string& name : c.listed) {
            expected.push_back(tree.Dev(name));
        }
        std::vector<std::string> names = {"left from before"};
        ASSERT_TRUE(ReadSystemPortList(tree.roots, names));
        EXPECT_EQ(names, expected);
    }
}

TEST(SystemPortList, AListThatCannotBeReadLeavesTheNamesAlone) {
    FakePortTree tree;
    tree.Add({"ttyUSB0"});
    const std::string missing = tree.roots.sysClassTty + "/nothing-here";
    const std::string notAFolder = tree.Dev("ttyUSB0");
    for (const std::string& root : {missing, notAFolder}) {
        SCOPED_TRACE(root);
        std::vector<std::string> names = {"/dev/ttyS0"};
        EXPECT_FALSE(ReadSystemPortList({root, tree.roots.dev}, names));
        EXPECT_EQ(names, std::vector<std::string>{"/dev/ttyS0"});
    }
}

TEST(SystemPortList, TheRealSystemListNamesDeviceNodes) {
    std::vector<std::string> names;
    ASSERT_TRUE(SystemPortListSource()(names));
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
        EXPECT_TRUE(fs::exists(name)) << name;
    }
}

// The main window on the window model, its ports from a fake tree.
class PortDropDownTest : public ::testing::Test {
protected:
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        for (int i = 0; i < window.GetCount(IDC_PORT); ++i) {
            items.push_back(window.GetLBText(IDC_PORT, i));
        }
        return items;
    }

    FakePortTree tree;
    bool listReadable = true;
    ModelWindow window{IDD_MAIN_DIALOG};
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    MainDialog dlg{window, *link, [this](std::vector<std::string>& names) {
                       PortListRoots roots = tree.roots;
                       if (!listReadable) {
                           roots.sysClassTty += "/gone";
                       }
                       return ReadSystemPortList(roots, names);
                   }};
};

TEST_F(PortDropDownTest, PortsThatComeAndGoShowAtTheNextDropDown) {
    tree.Add({"ttyUSB0"});
    tree.Add({"ttyS0", true, "4\n"});
    window.Open(dlg);
    EXPECT_EQ(Items(), (std::vector<std::string>{tree.Dev("ttyS0"), tree.Dev("ttyUSB0")}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 0);

    tree.Add({"ttyACM0"});                    // adapter plugged in
    tree.Remove("ttyUSB0");                   // adapter unplugged
    EXPECT_EQ(window.GetCount(IDC_PORT), 2);  // nothing changes before the drop-down
    window.DropDown(IDC_PORT);
    EXPECT_EQ(Items(), (std::vector<std::string>{tree.Dev("ttyACM0"), tree.Dev("ttyS0")}));
    // The user closes the list without a pick: the port chosen before is
    // still listed, now second, and stays chosen.
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 1);

    tree.Remove("ttyS0");  // the chosen port's adapter unplugged
    window.DropDown(IDC_PORT);
    EXPECT_EQ(Items(), (std::vector<std::string>{tree.Dev("ttyACM0")}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);

    // Plugged in again, it is listed but no longer chosen: the choice was
    // lost with it.
    tree.Add({"ttyS0", true, "4\n"});
    window.DropDown(IDC_PORT);
    EXPECT_EQ(window.GetCount(IDC_PORT), 2);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);
}

TEST_F(PortDropDownTest, AListThatCannotBeReadKeepsTheEntriesAndTheSelection) {
    tree.Add({"ttyUSB0"});
    tree.Add({"ttyUSB1"});
    window.Open(dlg);
    window.SetCurSel(IDC_PORT, 1);
    listReadable = false;
    window.DropDown(IDC_PORT);
    EXPECT_EQ(Items(), (std::vector<std::string>{tree.Dev("ttyUSB0"), tree.Dev("ttyUSB1")}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 1);
}

TEST_F(PortDropDownTest, AnEmptyListEmptiesTheWindowsList) {
    tree.Add({"ttyUSB0"});
    window.Open(dlg);
    tree.Remove("ttyUSB0");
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
