// The port list as the user meets it: each port by its short name while
// closed and with what identifies its adapter while open, and following the
// system's word that ports came or went, keeping the user's choice while
// that port exists.
#include <string>
#include <vector>

#include "dialog/port_labels.h"
#include "dialog_fixture.h"

namespace marovel::test {
namespace {

// Checks how ports are named and how the list follows the system. The label cases give port
// details straight to LabelsOfPort and compare the closed name and the row, without any window.
// The later tests run the dialog: PortListTest supplies details and drops the list down, and
// PortChangeTest builds on it to replace the system's list under a chosen port. The fixture's
// ports, details and portsReadable play the system, so a test alters them first and then announces
// the change with PortsChanged. Usb, At, Named and Driven build details for one kind of port each.
struct LabelCase {
    const char* name;
    PortDetails details;
    PortLabels labels;
};

// GoogleTest finds this through the namespace of its argument, so it must stay beside the struct.
// Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class PortLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PortLabelTest, ShortNameClosedAndTheAdapterInTheRow) {
    EXPECT_EQ(LabelsOfPort(GetParam().details), GetParam().labels);
}

// Product and model get the same text, yet the expected rows show it once. The ids are always
// filled in but reach the row only when the names are empty, as in WithoutNames, which gives USB
// 0403:6001.
PortDetails Usb(std::string path, std::string model, std::string serial,
                std::string manufacturer = "FTDI") {
    PortDetails d;
    d.path = std::move(path);
    d.driver = "ftdi_sio";
    d.vendorId = "0403";
    d.productId = "6001";
    // Copied before the next line moves model away; in the other order product would take a
    // moved-from string.
    d.product = model;
    d.model = std::move(model);
    d.manufacturer = std::move(manufacturer);
    d.serial = std::move(serial);
    return d;
}

// With nothing but a path there is nothing to add, so the row equals the closed name: /dev/pts/3
// gives pts/3 for both.
PortDetails At(std::string path) {
    PortDetails d;
    d.path = std::move(path);
    return d;
}

// The row drops a closing port name in brackets only when it is the port's own: COM3 loses its
// (COM3), while COM4 keeps a (COM3) in its name.
PortDetails Named(std::string path, std::string name) {
    PortDetails d;
    d.path = std::move(path);
    d.name = std::move(name);
    return d;
}

// The driver shows in the row when there is no better name; the adapters from Usb have one too,
// but their rows leave it out.
PortDetails Driven(std::string path, std::string driver) {
    PortDetails d;
    d.path = std::move(path);
    d.driver = std::move(driver);
    return d;
}

// The bytes C2 B7 are the middle dot in UTF-8. The space after them also ends the hex escape,
// which would otherwise swallow any hex digits that follow. In ControlCharacters the newline and
// the tab each become a space, so Hub and Box stand two spaces apart, and the blanks left at the
// ends are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortLabelTest,
    ::testing::Values(
        LabelCase{"UsbAdapter",
                  Usb("/dev/ttyUSB0", "FT232R USB UART", "A50285BI"),
                  {"ttyUSB0", "ttyUSB0  FT232R USB UART \xC2\xB7 FTDI \xC2\xB7 A50285BI"}},
        LabelCase{"WithoutSerial",
                  Usb("/dev/ttyUSB1", "FT232R USB UART", ""),
                  {"ttyUSB1", "ttyUSB1  FT232R USB UART \xC2\xB7 FTDI"}},
        // The names the hardware database gives an adapter without strings.
        LabelCase{"NamedByTheDatabase",
                  [] {
                      // Usb fills product and model alike, so product is cleared below to leave
                      // model as the only source of the name.
                      PortDetails d = Usb("/dev/ttyUSB4", "CP210x UART Bridge", "", "Silicon Labs");
                      d.product.clear();
                      return d;
                  }(),
                  {"ttyUSB4", "ttyUSB4  CP210x UART Bridge \xC2\xB7 Silicon Labs"}},
        // Nor known there: by its ids.
        LabelCase{
            "WithoutNames", Usb("/dev/ttyUSB2", "", "", ""), {"ttyUSB2", "ttyUSB2  USB 0403:6001"}},
        LabelCase{"OnBoard", Driven("/dev/ttyS0", "serial8250"), {"ttyS0", "ttyS0  serial8250"}},
        LabelCase{"PseudoTerminal", At("/dev/pts/3"), {"pts/3", "pts/3"}},
        LabelCase{"OutsideDev", At("/tmp/hub"), {"/tmp/hub", "/tmp/hub"}},
        // Device Manager's name, without the port name the row starts with.
        LabelCase{
            "Windows", Named("COM3", "USB Serial Port (COM3)"), {"COM3", "COM3  USB Serial Port"}},
        LabelCase{"WindowsOtherPortInName",
                  Named("COM4", "Prolific (COM3)"),
                  {"COM4", "COM4  Prolific (COM3)"}},
        // A device's own strings cannot break the row, nor say a name twice.
        LabelCase{"ControlCharacters",
                  Usb("/dev/ttyUSB3", "Hub\n\tBox ", "\x01S1"),
                  {"ttyUSB3", "ttyUSB3  Hub  Box \xC2\xB7 FTDI \xC2\xB7 S1"}},
        LabelCase{"RepeatedName",
                  [] {
                      // Without its (COM5) this name equals the product set next, so the row says
                      // it once and goes on with the serial.
                      PortDetails d = Named("COM5", "USB Serial Port (COM5)");
                      d.product = "USB Serial Port";
                      d.serial = "A1";
                      return d;
                  }(),
                  {"COM5", "COM5  USB Serial Port \xC2\xB7 A1"}}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

class PortListTest : public DialogTest {
protected:
    void SetUp() override {
        details["/dev/ttyUSB0"] = Usb("/dev/ttyUSB0", "FT232R USB UART", "A50285BI");
        // Not among the ports listed at the start; its details are ready for the changes that plug
        // it in.
        details["/dev/ttyUSB1"] = Usb("/dev/ttyUSB1", "FT232R USB UART", "B7700XQ2");
        details["/dev/ttyS0"] = Driven("/dev/ttyS0", "serial8250");
        // The window opened before these details were set, so the list has to be dropped down for
        // its rows to take them up.
        window.DropDown(IDC_PORT);  // the labels above, in the list
    }

    // Reads the text drawn for each row; GetLBText, as used in Chosen, gives the full path stored
    // in the row instead.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < window.GetCount(IDC_PORT); ++i) {
            rows.push_back(window.RowLabel(IDC_PORT, i));
        }
        return rows;
    }

    // Asks for the text of the selected row, so call it only while a port is selected.
    std::string Chosen() const { return window.GetLBText(IDC_PORT, window.GetCurSel(IDC_PORT)); }
};

TEST_F(PortListTest, RowsNameTheAdaptersAndTheClosedListTheChosenPort) {
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"ttyUSB0  FT232R USB UART \xC2\xB7 FTDI \xC2\xB7 A50285BI",
                                        "ttyS0  serial8250"}));
    window.SetCurSel(IDC_PORT, 1);
    EXPECT_EQ(window.ClosedLabel(IDC_PORT), "ttyS0");
    EXPECT_EQ(Chosen(), "/dev/ttyS0");
}

TEST_F(PortListTest, ThePathIsWhatAnExchangeOpens) {
    window.Click(IDC_READ);
    window.RunUntil(1000);
    // The full path is opened, although the closed list shows only ttyUSB0.
    EXPECT_EQ(link.openedPorts, (std::vector<std::string>{"/dev/ttyUSB0"}));
}

struct ChangeCase {
    const char* name;
    int chosen;                      // picked before the change
    std::vector<std::string> after;  // the system's list after it
    // A position in the new list: in PluggedInFront the chosen ttyUSB0 moves from row 0 to row 1.
    int selected;                    // then; -1: none
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

// PortListTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class PortChangeTest : public PortListTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PortChangeTest, TheListFollowsAndKeepsTheChoiceWhileItsPortExists) {
    const ChangeCase& c = GetParam();
    window.SetCurSel(IDC_PORT, c.chosen);
    ports = c.after;
    window.PortsChanged();  // no drop-down: the system's word alone
    std::vector<std::string> listed;
    for (int i = 0; i < window.GetCount(IDC_PORT); ++i) {
        listed.push_back(window.GetLBText(IDC_PORT, i));
    }
    EXPECT_EQ(listed, c.after);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), c.selected);
    if (c.selected >= 0) {
        // The sizeof counts the closing null, so 6 - 1 skips the five characters of the prefix and
        // /dev/ttyS0 leaves ttyS0.
        EXPECT_EQ(window.ClosedLabel(IDC_PORT), c.after[c.selected].substr(sizeof "/dev/" - 1));
    } else {
        EXPECT_EQ(window.ClosedLabel(IDC_PORT), "");
    }
}

// Each case starts from ttyUSB0 in row 0 and ttyS0 in row 1. AnotherPulledOut picks row 1, loses
// ttyUSB0 and so finds its ttyS0 in row 0.
INSTANTIATE_TEST_SUITE_P(
    Changes, PortChangeTest,
    ::testing::Values(
        ChangeCase{"PluggedInFront", 0, {"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyS0"}, 1},
        ChangeCase{"PluggedBehind", 1, {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyUSB1"}, 1},
        ChangeCase{"AnotherPulledOut", 1, {"/dev/ttyS0"}, 0},
        ChangeCase{"TheChosenPulledOut", 0, {"/dev/ttyS0"}, -1},
        ChangeCase{"AllPulledOut", 0, {}, -1},
        // Back again: the choice was lost with it and is not made anew.
        ChangeCase{"NothingChosen", -1, {"/dev/ttyUSB0", "/dev/ttyS0"}, -1}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(PortListTest, AChosenPortPulledOutLeavesSetAndReadWithNoPortChosen) {
    ports = {"/dev/ttyS0"};
    window.PortsChanged();
    ASSERT_EQ(window.GetCurSel(IDC_PORT), -1);
    for (const int button : {IDC_SET, IDC_READ}) {
        // Boxes pile up over the test, so the count is taken anew for each button and must grow by
        // exactly one.
        const size_t boxes = window.Boxes().size();
        window.Click(button);
        // The clock has already moved on when the second button is clicked, so the wait is
        // measured from the present time.
        window.RunUntil(window.Now() + 1000);
        ASSERT_EQ(window.Boxes().size(), boxes + 1);
        EXPECT_EQ(window.Boxes().back().text,
                  std::string(kTextOpenFailed) + "\n" + kTextNoPortSelected);
    }
    // Both buttons must give up before the link is asked to open anything.
    EXPECT_TRUE(link.openedPorts.empty());
}

// A failed reading must not be taken for an empty list: AllPulledOut clears the rows and the
// choice, while here both rows and the selection stay.
TEST_F(PortListTest, AListThatCannotBeReadStaysAsItWas) {
    window.SetCurSel(IDC_PORT, 1);
    portsReadable = false;
    window.PortsChanged();
    EXPECT_EQ(window.GetCount(IDC_PORT), 2);
    EXPECT_EQ(Chosen(), "/dev/ttyS0");
}

}  // namespace
}  // namespace marovel::test
