// The form: choice lists, factory values, Restore and the multi-master rule,
// and what the window does when it opens.
#include <string>
#include <vector>

#include "config/choice_lists.h"
#include "dialog/form_controls.h"
#include "dialog_fixture.h"

namespace marovel::test {
namespace {

// Checks the form through a modelled window: what it shows on opening, what Restore puts back, how
// the multi-master box governs the slave timeout, and which commands end the window or open the
// about box. Tests on the fixture find the window already open and share its ports vector, which
// plays the system's port list. They disturb the controls, press a button and compare the control
// state with the expected lists kept here. ExpectFactoryForm does that for the whole factory
// state, reading each format list row by row through Items.
std::vector<std::string> Items(const ModelWindow& window, int id) {
    std::vector<std::string> items;
    for (int i = 0; i < window.GetCount(id); ++i) {
        items.push_back(window.GetLBText(id, i));
    }
    return items;
}

// The order is part of the check: a selection is held as a row position, so 9600 is known as
// position 3 and not by its text.
const std::vector<std::string> kBaudItems = {"1200",  "2400",  "4800",  "9600",  "19200",
                                             "38400", "56000", "57600", "74880", "115200"};
const std::vector<std::string> kDataBitsItems = {"8", "9"};
// Not in numeric order: 0.5 sits at position 1 and 1.5 at position 3, so sorting the rows would
// change what a stored position means.
const std::vector<std::string> kStopBitsItems = {"1", "0.5", "2", "1.5"};
const std::vector<std::string> kParityItems = {"None", "Even", "Odd"};

// The EXPECT macros carry on after a mismatch, so one run reports each control that differs, and
// the streamed id tells which list it was.
void ExpectFactoryForm(const ModelWindow& window) {
    const std::vector<std::string>* lists[4] = {&kBaudItems, &kDataBitsItems, &kStopBitsItems,
                                                &kParityItems};
    // One position for each kind of list, in the order of the array above: 3 picks 9600, and the
    // zeros pick 8, 1 and None.
    const int factory[4] = {3, 0, 0, 0};
    for (int p = 0; p < kPortCount; ++p) {
        for (int k = 0; k < 4; ++k) {
            const int id = FormatListId(p, k);
            EXPECT_EQ(Items(window, id), *lists[k]) << "list " << id;
            EXPECT_EQ(window.GetCurSel(id), factory[k]) << "list " << id;
        }
    }
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    EXPECT_EQ(window.GetItemText(IDC_FRAME_TIMEOUT), "20");
    EXPECT_EQ(window.GetItemText(IDC_SLAVE_TIMEOUT), "200");
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 0);
    EXPECT_FALSE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
}

TEST_F(DialogTest, OpensWithPortsListedFirstSelectedAndFactoryValues) {
    EXPECT_EQ(Items(window, IDC_PORT), ports);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 0);
    ExpectFactoryForm(window);
    EXPECT_TRUE(window.IsWindowEnabled(IDC_SET));
    EXPECT_TRUE(window.IsWindowEnabled(IDC_READ));
    EXPECT_TRUE(window.IsWindowEnabled(IDC_RESTORE));
    EXPECT_TRUE(window.IconSet(true));
    EXPECT_TRUE(window.IconSet(false));
}

TEST(DialogOpening, WithoutPortsTheListIsEmptyAndNothingSelected) {
    ModelWindow window(IDD_MAIN_DIALOG);
    VirtualLink link(window);
    // This reader returns true with no names: a reading that succeeded and found nothing, which is
    // not the same as one that failed.
    MainDialog dlg(window, link, [](std::vector<std::string>& names) {
        names.clear();
        return true;
    });
    window.Open(dlg);
    EXPECT_EQ(window.GetCount(IDC_PORT), 0);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);
    ExpectFactoryForm(window);
}

TEST_F(DialogTest, ListPositionsCarryTheirMeaning) {
    EXPECT_EQ(window.GetLBText(IDC_HUB_STOPBITS, 1), "0.5");
    EXPECT_EQ(window.GetLBText(IDC_HUB_STOPBITS, 3), "1.5");
    EXPECT_EQ(window.GetLBText(IDC_P2_BAUD, 6), "56000");
    EXPECT_EQ(window.GetLBText(IDC_P2_BAUD, 8), "74880");
}

// If Restore added rows without emptying the lists first, the ten baud rates would become 20 and
// then 30 rows, and the comparison of whole lists would fail.
TEST_F(DialogTest, RestoreTwiceLeavesExactlyTheFactoryItems) {
    for (int p = 0; p < kPortCount; ++p) {
        for (int k = 0; k < 4; ++k) {
            // Position 1 exists even in the two-row data bits list and is no list's factory
            // position, so each list really has something to restore.
            window.SetCurSel(FormatListId(p, k), 1);
        }
    }
    window.SetItemText(IDC_FORWARD_INTERVAL, "77");
    window.SetItemText(IDC_FRAME_TIMEOUT, "");
    window.Click(IDC_RESTORE);
    window.Click(IDC_RESTORE);
    ExpectFactoryForm(window);
}

TEST_F(DialogTest, RestoreClearsMultiMasterAndResetsTheSlaveTimeout) {
    window.Click(IDC_MULTI_MASTER);
    window.SetItemText(IDC_SLAVE_TIMEOUT, "999");
    // Without this the later check could pass on a field that had never been enabled.
    ASSERT_TRUE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    window.Click(IDC_RESTORE);
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 0);
    EXPECT_FALSE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    EXPECT_EQ(window.GetItemText(IDC_SLAVE_TIMEOUT), "200");
}

// The reader's answer is swapped before the click, so a Restore that read the ports again would
// show ttyACM0, and one that reset the selection would move it from row 1.
TEST_F(DialogTest, RestoreLeavesThePortListAlone) {
    window.SetCurSel(IDC_PORT, 1);
    ports = {"/dev/ttyACM0"};  // the system's list changed meanwhile
    window.Click(IDC_RESTORE);
    EXPECT_EQ(Items(window, IDC_PORT), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyS0"}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 1);
}

// Unlike Restore, clearing the box only disables the field: the typed 4321 stays, where Restore
// would put 200 back.
TEST_F(DialogTest, CheckBoxEnablesAndDisablesTheSlaveTimeoutKeepingItsText) {
    window.Click(IDC_MULTI_MASTER);
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 1);
    EXPECT_TRUE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    window.SetItemText(IDC_SLAVE_TIMEOUT, "4321");
    window.Click(IDC_MULTI_MASTER);
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 0);
    EXPECT_FALSE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    EXPECT_EQ(window.GetItemText(IDC_SLAVE_TIMEOUT), "4321");
}

TEST_F(DialogTest, CloseAndCancelEndTheWindow) {
    for (int code : {IDOK, IDCANCEL}) {
        // A window can end only once here, so each code gets its own, and the fixture's window
        // stays open.
        ModelWindow other(IDD_MAIN_DIALOG);
        MainDialog otherDlg(other, link, [](std::vector<std::string>&) { return true; });
        other.Open(otherDlg);
        other.Click(code);
        EXPECT_FALSE(other.IsOpen());
        EXPECT_EQ(other.EndCode(), code);
    }
}

TEST_F(DialogTest, SystemMenuHasTheProfileItemsAndEndsWithTheAboutItem) {
    const std::vector<std::pair<unsigned, std::string>> menu = {
        {0u, ""},  // separator
        {IDM_SAVEPROFILE, "保存配置到文件…"},
        {IDM_LOADPROFILE, "从文件载入配置…"},
        {0u, ""},
        {IDM_ABOUTBOX, "关于 Marovel(&A)..."},
    };
    EXPECT_EQ(window.SystemMenu(), menu);
}

TEST_F(DialogTest, EverySystemCommandFrom0x10To0x1FOpensTheAboutBox) {
    // The system keeps the low four bits of a system command for itself, so ids that differ only
    // there count as one command.
    for (unsigned id = 0x0010; id <= 0x001F; ++id) {
        window.SystemCommand(id);
    }
    window.SystemCommand(0x0020);
    window.SystemCommand(0xF060);  // close: the toolkit's own handling
    // Exactly sixteen entries, one for each id in the loop, which also shows that 0x0020 and
    // 0xF060 opened no dialog.
    EXPECT_EQ(window.ModalDialogs(), std::vector<int>(16, IDD_ABOUTBOX));
}

}  // namespace
}  // namespace marovel::test
