// What is told about each port beyond its name, on a fake sysfs and /dev:
// driver, USB ids, serial number, product name and by-id link; and whether
// it could be taken now, with a real pseudo-terminal held by another process
// for a busy port and a child running as nobody for a port it may not open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/port_details.h"
#include "link/port_state.h"
#include "support/fake_port_tree.h"
#include "support/forked_child.h"
#include "support/pty_pair.h"

namespace marovel {

void PrintTo(const PortDetails& d, std::ostream* out) {
    *out << d.path << " by-id[" << d.byId << "] driver[" << d.driver << "] " << d.vendorId << ":"
         << d.productId << " serial[" << d.serial << "] product[" << d.product << "]";
}

namespace test {
namespace {

TEST(PortDetails, SysfsAndByIdTellDriverAdapterAndStableName) {
    FakePortTree tree;
    tree.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART",
                 "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
    tree.AddUsb({"ttyACM0", "cdc_acm", "2341", "0043", "", "Arduino Uno", ""});
    tree.Add({"ttyS0", true, "4\n"});
    // A node that is a link to the device elsewhere, as /dev/serial0 is.
    tree.AddUsb({"ttyUSB1", "pl2303", "067b", "2303", "", "", "", "/dev/null"});
    const std::string ftdiById = tree.ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    struct Case {
        std::string path;
        PortDetails expected;
    } cases[] = {
        {tree.Dev("ttyUSB0"),
         {tree.Dev("ttyUSB0"), ftdiById, "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART",
          ""}},
        // Named by its by-id link, the port is the same.
        {ftdiById,
         {ftdiById, ftdiById, "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART", ""}},
        {tree.Dev("ttyACM0"),
         {tree.Dev("ttyACM0"), "", "cdc_acm", "2341", "0043", "", "Arduino Uno", ""}},
        {tree.Dev("ttyS0"), {tree.Dev("ttyS0"), "", "", "", "", "", "", ""}},
        {tree.Dev("ttyUSB1"), {tree.Dev("ttyUSB1"), "", "pl2303", "067b", "2303", "", "", ""}},
        // A path outside the tree's /dev, such as a pseudo-terminal: its name only.
        {"/dev/null", {"/dev/null", "", "", "", "", "", "", ""}},
        {tree.Dev("ttyUSB9"), {tree.Dev("ttyUSB9"), "", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadPortDetails(tree.roots, c.path), c.expected);
    }
}

std::string StateLine(const PortState& state) {
    static constexpr const char* kNames[] = {"free", "busy", "no permission", "gone"};
    return std::string(kNames[static_cast<int>(state.availability)]) + ": " +
           LinkFailureText(state.reason, TextLanguage::kEnglish);
}

TEST(PortState, FreeGoneBusyAndNotPermittedAreToldWithoutOpeningThePort) {
    PtyPair held;
    PtyPair free;
    FakePortTree tree;
    tree.Add({"ttyUSB0"});
    tree.Add({"ttyUSB1", true, "", true, held.SlavePath()});
    tree.Add({"ttyUSB2", true, "", true, free.SlavePath()});
    tree.Add({"ttyUSB3"});
    auto holder = StartPortHolder(held.SlavePath(), "minicom");
    ASSERT_TRUE(holder);
    const std::string gone = tree.Dev("ttyUSB3");
    tree.Remove("ttyUSB3");

    EXPECT_EQ(StateLine(ReadPortState(tree.Dev("ttyUSB0"))), "free: ");
    EXPECT_EQ(StateLine(ReadPortState(tree.Dev("ttyUSB1"))),
              "busy: busy, held by PID " + std::to_string(holder->Pid()) + " (minicom)");
    EXPECT_EQ(StateLine(ReadPortState(tree.Dev("ttyUSB2"))), "free: ");
    EXPECT_EQ(StateLine(ReadPortState(gone)), "gone: not found (unplugged?)");

    // Another user, outside the node's group, is told which group may open it.
    constexpr gid_t kDialout = 20;
    tree.OpenToEveryone();
    ASSERT_EQ(chown(tree.Dev("ttyUSB0").c_str(), 0, kDialout), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(tree.Dev("ttyUSB0").c_str(), 0660), 0) << std::strerror(errno);
    ForkedChild child([&tree](const ForkedChild::Channel& channel) {
        if (!DropToNobody()) {
            channel.Report("cannot become nobody");
            return 1;
        }
        channel.Report(StateLine(ReadPortState(tree.Dev("ttyUSB0"))));
        return 0;
    });
    EXPECT_EQ(child.Line(),
              "no permission: no permission: the port belongs to group dialout; add the user to "
              "it (sudo usermod -aG dialout $USER), then log in again");
}

}  // namespace
}  // namespace test
}  // namespace marovel
