// A fake device tree for the code that asks libudev about serial ports, and
// for the real marovel-cli run from the test: a umockdev testbed, whose
// preload library (which the test program runs under, and its children
// with it) shows libudev the testbed's /sys instead of the real one, puts
// the testbed's /dev before the real one, and delivers the testbed's
// uevents to udev monitors. Ports are laid out as the kernel and udev lay
// them out: a USB adapter as its USB device, interface, usb-serial port
// (not for cdc_acm) and tty, with the properties a running udev gives the
// tty (DEVLINKS, names from its hardware database); on-board UARTs under
// the 8250 platform device, with their UART type; virtual ttys. Nodes under
// /dev are empty files, or links to a real tty (a pseudo-terminal another
// process holds) with that tty's device numbers, and udev's by-id and
// by-path links lead to them.
#pragma once

#include <string>
#include <vector>

namespace marovel::test {

class MockDevices {
public:
    struct Usb {
        std::string tty;  // ttyUSB0, ttyACM0
        std::string driver;
        // "" leaves the attribute or the link out
        std::string vendorId = {}, productId = {}, serial = {}, product = {}, manufacturer = {};
        std::string byId = {}, byPath = {};  // link names in /dev/serial/by-id, by-path
        std::string nodeTo = {};             // the node is a link to this tty; "" a file
        // What a running udev adds from its hardware database; "" none.
        std::string databaseVendor = {}, databaseModel = {};
        // The node is this real terminal (/dev/pts/3), and neither it nor
        // the links are made in the testbed: umockdev emulates the ioctls
        // of what is opened there, so a port a program talks to through
        // its own links (in a mount namespace) is left out of it.
        std::string realNode = {};
    };
    struct Tty {
        std::string name;
        bool hardware = true;   // under the 8250 platform device, else virtual
        std::string type = {};  // the "type" attribute; "" for none
        bool node = true;       // has a node under /dev
    };

    // Fails the test when the program does not run under the preload library.
    MockDevices();
    ~MockDevices();
    MockDevices(const MockDevices&) = delete;
    MockDevices& operator=(const MockDevices&) = delete;

    // Each sends its "add" uevent.
    void AddUsb(const Usb& port);
    void Add(const Tty& tty);
    // Unplugged: the node and links go, the "remove" uevent is sent, then
    // the device goes.
    void Unplug(const std::string& tty);

    // Where the testbed keeps its /dev and /sys (for permissions).
    std::string Root() const;
    // Lets every user through the testbed (its folder is the creator's alone).
    void OpenToEveryone() const;

    static std::string Dev(const std::string& name) { return "/dev/" + name; }
    static std::string ById(const std::string& name) { return "/dev/serial/by-id/" + name; }
    static std::string ByPath(const std::string& name) { return "/dev/serial/by-path/" + name; }

private:
    struct Added {
        std::string tty;
        std::string syspath;
        std::vector<std::string> files;  // the node and links, in the testbed
    };
    void AddDevices(const std::string& description);
    std::string MakeNode(const std::string& name, const std::string& to);
    std::string MakeLink(const std::string& folder, const std::string& name,
                         const std::string& node);

    void* m_testbed = nullptr;  // UMockdevTestbed, kept out of the tests' includes
    std::vector<Added> m_added;
    int m_usbDevices = 0;
};

}  // namespace marovel::test
