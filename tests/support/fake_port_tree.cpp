/*
 * Builds a small tree of folders, attribute files and symbolic links under one temporary folder.
 * The constructor makes the base folders and points roots at them, which the other methods then
 * build on. Add and AddUsb each write a class entry and, where asked, the matching node; Remove
 * takes both away again by name. The destructor deletes the whole tree.
 */
#include "support/fake_port_tree.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace marovel::test {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    EXPECT_TRUE(out.good()) << file;
}

// Relative, as sysfs makes its links, so that the tree still holds together
// mounted somewhere else (as /sys).
void Link(const fs::path& target, const fs::path& link) {
    // For ttyS0 the device link reads ../../../devices/platform/serial8250, counted from the
    // folder that holds the link.
    fs::create_directory_symlink(target.lexically_relative(link.parent_path()), link);
}

}  // namespace

FakePortTree::FakePortTree() {
    std::string path = (fs::temp_directory_path() / "marovel-ports-XXXXXX").string();
    // mkdtemp fills in the X characters inside this string, so m_root may be set from it only
    // afterwards.
    EXPECT_NE(mkdtemp(path.data()), nullptr);
    m_root = path;
    roots.sysClassTty = (m_root / "sys/class/tty").string();
    roots.dev = (m_root / "dev").string();
    fs::create_directories(roots.sysClassTty);
    fs::create_directories(roots.dev);
    fs::create_directories(m_root / "sys/devices/platform/serial8250");
}

FakePortTree::~FakePortTree() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(m_root, ignored);
}

void FakePortTree::Add(const Tty& tty) {
    const fs::path entry = fs::path(roots.sysClassTty) / tty.name;
    fs::create_directories(entry);
    Write(entry / "dev", "4:64\n");
    if (tty.device) {
        Link(m_root / "sys/devices/platform/serial8250", entry / "device");
    }
    if (*tty.type != '\0') {
        Write(entry / "type", tty.type);
    }
    if (tty.node) {
        std::string node = tty.name;
        // A '!' in a class entry's name stands for a slash under /dev: "a!b" keeps its name in
        // sys/class/tty but gets the node dev/a/b, hence the parent folders created below.
        std::replace(node.begin(), node.end(), '!', '/');
        const fs::path path = fs::path(roots.dev) / node;
        fs::create_directories(path.parent_path());
        if (tty.nodeTo.empty()) {
            Write(path, "");
        } else {
            fs::create_symlink(tty.nodeTo, path);
        }
    }
}

void FakePortTree::AddUsb(const UsbPort& port) {
    // The counter gives each adapter its own device folder, so attributes of two adapters never
    // mix. The first, as ttyUSB0 on a usb-serial driver, gets 1-1/1-1:1.0/ttyUSB0; with cdc_acm
    // the path stops at 1-1:1.0.
    const std::string bus = "1-" + std::to_string(++m_usbDevices);
    const fs::path usbDevice = m_root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / bus;
    const fs::path interface = usbDevice / (bus + ":1.0");
    const bool acm = port.driver == "cdc_acm";
    const fs::path device = acm ? interface : interface / port.tty;
    fs::create_directories(device);
    const std::pair<const char*, const std::string*> attributes[] = {{"idVendor", &port.vendorId},
                                                                     {"idProduct", &port.productId},
                                                                     {"serial", &port.serial},
                                                                     {"product", &port.product}};
    for (const auto& [name, value] : attributes) {
        if (!value->empty()) {
            Write(usbDevice / name, *value + "\n");
        }
    }
    const fs::path drivers = m_root / (acm ? "sys/bus/usb/drivers" : "sys/bus/usb-serial/drivers");
    fs::create_directories(drivers / port.driver);
    Link(drivers / port.driver, device / "driver");

    const fs::path entry = fs::path(roots.sysClassTty) / port.tty;
    fs::create_directories(entry);
    Write(entry / "dev", "188:0\n");
    Link(device, entry / "device");
    const fs::path node = fs::path(roots.dev) / port.tty;
    if (port.nodeTo.empty()) {
        Write(node, "");
    } else {
        fs::create_symlink(port.nodeTo, node);
    }
    if (!port.byId.empty()) {
        fs::create_directories(fs::path(roots.dev) / "serial/by-id");
        // The target is resolved from dev/serial/by-id, so two steps up lead back to the node in
        // dev.
        fs::create_symlink("../../" + port.tty, fs::path(ById(port.byId)));
    }
}

// Links are removed themselves and not followed, so the device folder or real terminal behind them
// stays.
void FakePortTree::Remove(const std::string& name) {
    fs::remove_all(fs::path(roots.sysClassTty) / name);
    fs::remove(fs::path(roots.dev) / name);
}

void FakePortTree::OpenToEveryone() const {
    // Only the root is the creator's alone; what is made in it follows the umask.
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace marovel::test
