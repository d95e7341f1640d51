// A fake sysfs and /dev in a temporary folder, laid out as the kernel and
// udev lay them out, for the port list and what is told about each port:
// ttys with or without a device behind them, legacy ports with a UART type,
// USB adapters with their ids, serial number, product name, driver and
// by-id link, and /dev nodes that lead to a real pseudo-terminal, so that a
// port can be held by another process. roots goes where PortListRoots go.
#pragma once

#include <filesystem>
#include <string>

#include "link/port_list.h"

namespace marovel::test {

class FakePortTree {
public:
    struct Tty {
        std::string name;
        bool device = true;       // has a "device" link: backed by hardware
        const char* type = "";    // content of the "type" attribute; "" for none
        bool node = true;         // has a node under /dev
        std::string nodeTo = {};  // the node is a link to this path (a real tty); "" a file
    };

    // A USB adapter's port: the USB device with its attributes, its
    // interface and, for a usb-serial driver (not cdc_acm), the port device
    // below it, which is the tty's device.
    struct UsbPort {
        std::string tty;  // ttyUSB0, ttyACM0
        std::string driver;
        // "" leaves the attribute out
        std::string vendorId = {}, productId = {}, serial = {}, product = {};
        std::string byId = {};  // the link's name in /dev/serial/by-id; "" for none
        std::string nodeTo = {};
    };

    FakePortTree();
    ~FakePortTree();
    FakePortTree(const FakePortTree&) = delete;
    FakePortTree& operator=(const FakePortTree&) = delete;

    void Add(const Tty& tty);
    void AddUsb(const UsbPort& port);
    void Remove(const std::string& name);
    std::string Dev(const std::string& name) const { return roots.dev + "/" + name; }
    std::string ById(const std::string& name) const { return roots.dev + "/serial/by-id/" + name; }
    // Lets every user through the tree's folders (a temporary folder is the
    // creator's alone), as /sys and /dev let them.
    void OpenToEveryone() const;

    PortListRoots roots;

private:
    std::filesystem::path m_root;
    int m_usbDevices = 0;
};

}  // namespace marovel::test
