// The system's port list, what is told about each port and the port monitor,
// on a fake device tree that libudev reads as the system's (umockdev):
// hardware and virtual ttys, phantom legacy ports, USB adapters with and
// without their own strings, udev's by-id and by-path links, names from
// udev's properties and from the hardware database itself; adapters plugged
// in and pulled out as uevents.
#include <gtest/gtest.h>

#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "link/port_details.h"
#include "link/port_list.h"
#include "link/port_monitor.h"
#include "support/mock_devices.h"

namespace marovel {

// Checks the port list, the details read for one port and the port monitor against a device tree
// built by MockDevices. Each test fills the tree first and then reads it through the code under
// test; the monitor test also changes it afterwards, because only changes made after the monitor
// exists are heard. Expected details are whole PortDetails values, so a mismatch in one field
// fails the comparison, and this printer lets googletest show the fields by name.
void PrintTo(const PortDetails& d, std::ostream* out) {
    *out << d.path << " node[" << d.node << "] by-id[" << d.byId << "] by-path[" << d.byPath
         << "] driver[" << d.driver << "] " << d.vendorId << ":" << d.productId << " serial["
         << d.serial << "] product[" << d.product << "] manufacturer[" << d.manufacturer
         << "] model[" << d.model << "]";
}

namespace test {
namespace {

using Usb = MockDevices::Usb;
using Tty = MockDevices::Tty;

TEST(SystemPortList, ListsHardwarePortsInNaturalOrderWithoutPhantoms) {
    struct Case {
        const char* what;
        std::vector<Tty> ttys;
        std::vector<Usb> adapters;
        std::vector<std::string> listed;  // names under /dev
    };
    // In the 8250 row, ttyS1 and ttyS2 have type 0 and drop out, while ttyS3 with type 16 stays.
    // Natural order compares the digits as a number: ttyS2 comes before ttyS10, where a plain
    // string sort would put ttyS10 first.
    const std::vector<Case> cases = {
        {"no tty at all", {}, {}, {}},
        {"virtual ttys only",
         {{"tty0", false}, {"console", false}, {"ptmx", false}, {"tty63", false}},
         {},
         {}},
        {"phantom 8250 ports left out, real ones kept",
         {{"ttyS0", true, "4"}, {"ttyS1", true, "0"}, {"ttyS2", true, "0"}, {"ttyS3", true, "16"}},
         {{"ttyUSB0", "ftdi_sio"}, {"ttyACM0", "cdc_acm"}},
         {"ttyACM0", "ttyS0", "ttyS3", "ttyUSB0"}},
        {"a type that cannot be read proves no phantom", {{"ttyS4"}}, {}, {"ttyS4"}},
        {"type 0 marks phantoms only among the 8250 ports",
         {{"ttyAMA0", true, "0"}},
         {},
         {"ttyAMA0"}},
        {"no node under /dev: nothing to open", {{"ttyS5", true, "4", false}}, {}, {}},
        {"numbers in natural order",
         {{"ttyS10", true, "4"}, {"ttyS2", true, "4"}, {"ttyS1", true, "4"}},
         {{"ttyUSB10", "ftdi_sio"}, {"ttyUSB9", "ftdi_sio"}, {"ttyACM1", "cdc_acm"}},
         {"ttyACM1", "ttyS1", "ttyS2", "ttyS10", "ttyUSB9", "ttyUSB10"}},
        {"a '!' in a sysfs name is a '/' of the device name",
         {{"serial!port2"}},
         {},
         {"serial/port2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each row, so that devices of an earlier row cannot appear in this one's
        // list.
        MockDevices devices;
        for (const Tty& tty : c.ttys) {
            devices.Add(tty);
        }
        for (const Usb& adapter : c.adapters) {
            devices.AddUsb(adapter);
        }
        std::vector<std::string> expected;
        for (const std::string& name : c.listed) {
            expected.push_back(MockDevices::Dev(name));
        }
        // The list must be replaced, not appended to. A system without ports is still a successful
        // read: the first row expects true and an empty vector.
        std::vector<std::string> names = {"left from before"};
        ASSERT_TRUE(ReadSystemPortList(names));
        EXPECT_EQ(names, expected);
        // The source handed to other code must give the same ports in the same order as the direct
        // call.
        std::vector<std::string> fromSource;
        ASSERT_TRUE(SystemPortListSource()(fromSource));
        EXPECT_EQ(fromSource, expected);
    }
}

TEST(PortDetails, DriverAdapterNamesAndStableLinks) {
    MockDevices devices;
    const std::string ftdiById = MockDevices::ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const std::string ftdiByPath = MockDevices::ByPath("pci-0000:00:14.0-usb-0:1:1.0-port0");
    devices.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI",
                    "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                    "pci-0000:00:14.0-usb-0:1:1.0-port0"});
    // No strings of its own and no serial number: the by-path link alone
    // tells it apart; names from the hardware database, asked directly.
    devices.AddUsb({"ttyUSB1", "ch341-uart", "1a86", "7523", "", "", "", "",
                    "pci-0000:00:14.0-usb-0:2:1.0-port0"});
    // It has a product string but no manufacturer string, so the "Arduino SA" expected below has
    // to come from somewhere other than the adapter's own strings.
    devices.AddUsb({"ttyACM0", "cdc_acm", "2341", "0043", "", "Arduino Uno", "", ""});
    // Where udev runs, its properties carry the database's names.
    devices.AddUsb({"ttyUSB2", "pl2303", "067b", "2303", "", "", "", "", "", "", "Prolific (udev)",
                    "PL2303 (udev)"});
    devices.Add({"ttyS0", true, "4"});
    const std::string ch340ByPath = MockDevices::ByPath("pci-0000:00:14.0-usb-0:2:1.0-port0");
    // The initialisers are positional, so a field added to or moved in PortDetails shifts these
    // values. The adapter's product string is expected twice, as product and again as model.
    const PortDetails ftdi = {MockDevices::Dev("ttyUSB0"),
                              MockDevices::Dev("ttyUSB0"),
                              ftdiById,
                              ftdiByPath,
                              "ftdi_sio",
                              "0403",
                              "6001",
                              "A50285BI",
                              "FT232R USB UART",
                              "FTDI",
                              "FT232R USB UART",
                              ""};
    // Product stays empty because the adapter reports none, yet manufacturer and model are filled.
    // Those two texts are not given to the mock, so a hardware database that words 1a86:7523
    // differently fails this row.
    const PortDetails ch340 = {MockDevices::Dev("ttyUSB1"),
                               MockDevices::Dev("ttyUSB1"),
                               "",
                               ch340ByPath,
                               "ch341-uart",
                               "1a86",
                               "7523",
                               "",
                               "",
                               "QinHeng Electronics",
                               "CH340 serial converter",
                               ""};
    // Takes the details by value and changes the path alone: asked through a link, the result
    // keeps the path as it was asked for, while the node is still the real device.
    const auto as = [](PortDetails details, const std::string& path) {
        details.path = path;
        return details;
    };
    struct Case {
        std::string path;
        PortDetails expected;
    } cases[] = {
        {ftdi.path, ftdi},
        // Named by a link, the port is the same.
        {ftdiById, as(ftdi, ftdiById)},
        {ftdiByPath, as(ftdi, ftdiByPath)},
        {ch340.path, ch340},
        {ch340ByPath, as(ch340, ch340ByPath)},
        {MockDevices::Dev("ttyACM0"),
         {MockDevices::Dev("ttyACM0"), MockDevices::Dev("ttyACM0"), "", "", "cdc_acm", "2341",
          "0043", "", "Arduino Uno", "Arduino SA", "Arduino Uno", ""}},
        {MockDevices::Dev("ttyUSB2"),
         {MockDevices::Dev("ttyUSB2"), MockDevices::Dev("ttyUSB2"), "", "", "pl2303", "067b",
          "2303", "", "", "Prolific (udev)", "PL2303 (udev)", ""}},
        {MockDevices::Dev("ttyS0"),
         {MockDevices::Dev("ttyS0"), MockDevices::Dev("ttyS0"), "", "", "serial8250", "", "", "",
          "", "", "", ""}},
        // No device the system lists, such as a pseudo-terminal: its name only.
        {"/dev/null", {"/dev/null", "", "", "", "", "", "", "", "", "", "", ""}},
        {MockDevices::Dev("ttyUSB9"),
         {MockDevices::Dev("ttyUSB9"), "", "", "", "", "", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadPortDetails(c.path), c.expected);
    }
    // One link leads to the other through the device they share; an adapter without a by-id link
    // gives an empty string.
    EXPECT_EQ(ByIdName(ftdiByPath), ftdiById);
    EXPECT_EQ(ByIdName(ch340ByPath), "");
}

TEST(PortMonitor, HearsAdaptersPluggedInAndPulledOut) {
    MockDevices devices;
    devices.Add({"ttyS0", true, "4"});  // before the monitor: not heard
    PortMonitor monitor;
    ASSERT_GE(monitor.Fd(), 0);
    // Nothing may be pending here, otherwise the counts of one event below would not belong to the
    // plug and the unplug.
    EXPECT_TRUE(monitor.Drain().empty());

    std::stop_source stop;
    devices.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "", "", "", "usb-FTDI-if00-port0",
                    "pci-0000:00:14.0-usb-0:1:1.0-port0"});
    // No stop is requested in this test, so both waits are meant to end through an event.
    std::vector<PortEvent> events = monitor.Wait(stop.get_token());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PortEvent::Kind::kAdded);
    EXPECT_EQ(events[0].node, "/dev/ttyUSB0");
    // The vectors are compared in order: the by-id link first, then the by-path link.
    EXPECT_EQ(events[0].links, (std::vector<std::string>{
                                   MockDevices::ById("usb-FTDI-if00-port0"),
                                   MockDevices::ByPath("pci-0000:00:14.0-usb-0:1:1.0-port0")}));
    // An event answers to its links as well as to its node, so a port chosen by a stable link can
    // be matched; another node's name must not match.
    EXPECT_TRUE(events[0].Names(MockDevices::ByPath("pci-0000:00:14.0-usb-0:1:1.0-port0")));
    EXPECT_FALSE(events[0].Names("/dev/ttyUSB1"));

    devices.Unplug("ttyUSB0");
    events = monitor.Wait(stop.get_token());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PortEvent::Kind::kRemoved);
    EXPECT_EQ(events[0].node, "/dev/ttyUSB0");
    // One unplug makes one event, with nothing left over after the wait.
    EXPECT_TRUE(monitor.Drain().empty());
}

TEST(PortMonitor, AStopEndsTheWait) {
    MockDevices devices;
    PortMonitor monitor;
    std::stop_source stop;
    // The stop may arrive before the wait begins or while it is blocked, and both must end it with
    // no events. The thread uses stop by reference and must be joined before the test returns, as
    // destroying a joinable std::thread ends the program.
    std::thread stopper([&stop] { stop.request_stop(); });
    EXPECT_TRUE(monitor.Wait(stop.get_token()).empty());
    stopper.join();
    // Once stopped, every wait ends at once.
    EXPECT_TRUE(monitor.Wait(stop.get_token()).empty());
}

}  // namespace
}  // namespace test
}  // namespace marovel
