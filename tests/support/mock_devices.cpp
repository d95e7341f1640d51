/*
 * Builds a umockdev testbed of serial ports by composing device descriptions as text and making
 * the matching nodes and links in the testbed's /dev. For a port, the files come first and the
 * description is loaded after them, so that a listener woken by the "add" event finds the node in
 * place. What was made for a port is remembered under its tty name, and unplugging uses that
 * record to take it all away again.
 */
#include "support/mock_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <umockdev.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace marovel::test {
namespace {

namespace fs = std::filesystem;

UMockdevTestbed* Testbed(void* testbed) {
    return static_cast<UMockdevTestbed*>(testbed);
}

// An attribute as its file holds it, a line with its line end, in hex so
// that any byte gets there unchanged.
std::string HexAttribute(const std::string& name, const std::string& value) {
    // For example, idVendor "0403" becomes "H: idVendor=303430330a", where 0a is the line end. The
    // bytes are taken as unsigned so that one above 127 cannot give a negative index.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line = "H: " + name + "=";
    for (const unsigned char c : value + "\n") {
        line += kDigits[c >> 4];
        line += kDigits[c & 15];
    }
    return line + "\n";
}

std::string Property(const std::string& name, const std::string& value) {
    return value.empty() ? std::string() : "E: " + name + "=" + value + "\n";
}

}  // namespace

// A missing preload library is reported as a test failure, but construction goes on. The platform
// device is added here because hardware ttys are later placed beneath it.
MockDevices::MockDevices() {
    const char* preload = std::getenv("LD_PRELOAD");
    EXPECT_TRUE(preload != nullptr && std::string(preload).find("umockdev") != std::string::npos)
        << "run this test under libumockdev-preload (as ctest does)";
    m_testbed = umockdev_testbed_new();
    AddDevices(
        "P: /devices/platform/serial8250\n"
        "E: SUBSYSTEM=platform\n"
        "E: DRIVER=serial8250\n"
        "L: driver=../../../bus/platform/drivers/serial8250\n");
}

MockDevices::~MockDevices() {
    g_object_unref(Testbed(m_testbed));
}

std::string MockDevices::Root() const {
    // The caller owns the returned string, so it is copied and then freed with g_free.
    gchar* root = umockdev_testbed_get_root_dir(Testbed(m_testbed));
    std::string path = root;
    g_free(root);
    return path;
}

void MockDevices::OpenToEveryone() const {
    fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

void MockDevices::AddDevices(const std::string& description) {
    GError* error = nullptr;
    const gboolean added =
        umockdev_testbed_add_from_string(Testbed(m_testbed), description.c_str(), &error);
    EXPECT_TRUE(added) << (error != nullptr ? error->message : "") << "\n" << description;
    if (error != nullptr) {
        g_error_free(error);
    }
}

// The name may hold slashes, so parent folders are made as needed. Returns the node's path inside
// the testbed, which is what Unplug later removes, not the /dev path a program would open.
std::string MockDevices::MakeNode(const std::string& name, const std::string& to) {
    const fs::path node = fs::path(Root()) / "dev" / name;
    fs::create_directories(node.parent_path());
    if (to.empty()) {
        std::ofstream(node).close();
    } else {
        fs::create_symlink(to, node);
        // umockdev tells a node's device numbers from this entry; those of
        // the terminal it leads to, so that the holder scan finds it.
        struct stat terminal;
        EXPECT_EQ(stat(to.c_str(), &terminal), 0) << to;
        // For a terminal with major 136 and minor 3, the entry is a link whose target text is
        // "136:3"; it need not lead to a file.
        const fs::path numbers = fs::path(Root()) / "dev/.node" / name;
        fs::create_directories(numbers.parent_path());
        fs::create_symlink(
            std::to_string(major(terminal.st_rdev)) + ":" + std::to_string(minor(terminal.st_rdev)),
            numbers);
    }
    // Looks at the node itself without following it, so a link counts even if its target is gone.
    EXPECT_TRUE(fs::exists(fs::symlink_status(node))) << node;
    return node.string();
}

// Relative, as udev makes them, so that the link leads to the testbed's
// node and not to the real /dev.
std::string MockDevices::MakeLink(const std::string& folder, const std::string& name,
                                  const std::string& node) {
    const fs::path link = fs::path(Root()) / "dev/serial" / folder / name;
    fs::create_directories(link.parent_path());
    // Seen from dev/serial/by-id, "../.." is dev, so node ttyUSB0 gives dev/ttyUSB0.
    fs::create_symlink(fs::path("../..") / node, link);
    return link.string();
}

// Writes the description from parent to child: USB device, interface, usb-serial port unless the
// driver is cdc_acm, then tty. The first adapter as ttyUSB0 gets the path
// usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0; as ttyACM0 it gets usb1/1-1/1-1:1.0/tty/ttyACM0.
void MockDevices::AddUsb(const Usb& port) {
    // The counter does not go down on Unplug, so a port plugged in again gets a new USB path.
    const std::string bus = "1-" + std::to_string(++m_usbDevices);
    const std::string usbDevice = "/devices/pci0000:00/0000:00:14.0/usb1/" + bus;
    const std::string interface = usbDevice + "/" + bus + ":1.0";
    const bool acm = port.driver == "cdc_acm";
    const std::string device = acm ? interface : interface + "/" + port.tty;
    const std::string tty = device + "/tty/" + port.tty;

    // Descriptions name devices without /sys, but the uevent and remove calls in Unplug take the
    // full path, so it is stored with the prefix.
    Added added{port.tty, "/sys" + tty, {}};
    const bool inTestbed = port.realNode.empty();
    if (inTestbed) {
        added.files.push_back(MakeNode(port.tty, port.nodeTo));
    }
    // Collects DEVLINKS, separated by spaces. The links are listed for a real node too, although
    // none are made in the testbed then.
    std::string links;
    for (const auto& [folder, name] : {std::pair{"by-id", port.byId}, {"by-path", port.byPath}}) {
        if (!name.empty()) {
            if (inTestbed) {
                added.files.push_back(MakeLink(folder, name, port.tty));
            }
            links += (links.empty() ? "" : " ") + std::string("/dev/serial/") + folder + "/" + name;
        }
    }

    std::string text = "P: " + usbDevice + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    const std::pair<const char*, const std::string*> attributes[] = {
        {"idVendor", &port.vendorId},
        {"idProduct", &port.productId},
        {"serial", &port.serial},
        {"product", &port.product},
        {"manufacturer", &port.manufacturer}};
    for (const auto& [name, value] : attributes) {
        if (!value->empty()) {
            text += HexAttribute(name, *value);
        }
    }
    text += "\nP: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    // The number of "../" must match the depth of the device that holds the link: six steps from
    // the interface up to /sys, seven from the usb-serial port one folder below it.
    const std::string driverLink =
        acm ? "L: driver=../../../../../../bus/usb/drivers/" + port.driver + "\n"
            : "L: driver=../../../../../../../bus/usb-serial/drivers/" + port.driver + "\n";
    // The driver line belongs to the device block it follows: the interface for cdc_acm, otherwise
    // a usb-serial block of its own.
    if (acm) {
        text += driverLink;
    } else {
        text += "\nP: " + device + "\nE: SUBSYSTEM=usb-serial\n" + driverLink;
    }
    text += "\nP: " + tty +
            "\nE: SUBSYSTEM=tty\nE: DEVNAME=" + (inTestbed ? "/dev/" + port.tty : port.realNode) +
            "\n" + Property("DEVLINKS", links) +
            Property("ID_VENDOR_FROM_DATABASE", port.databaseVendor) +
            Property("ID_MODEL_FROM_DATABASE", port.databaseModel);
    AddDevices(text);
    m_added.push_back(std::move(added));
}

void MockDevices::Add(const Tty& tty) {
    const std::string path =
        (tty.hardware ? "/devices/platform/serial8250/tty/" : "/devices/virtual/tty/") + tty.name;
    Added added{tty.name, "/sys" + path, {}};
    std::string node = tty.name;
    // sysfs writes a slash in a device name as "!", so a tty named "a!b0" keeps that name in its
    // path and has its node at /dev/a/b0.
    std::replace(node.begin(), node.end(), '!', '/');
    if (tty.node) {
        added.files.push_back(MakeNode(node, ""));
    }
    AddDevices("P: " + path + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + node + "\n" +
               (tty.type.empty() ? std::string() : HexAttribute("type", tty.type)));
    m_added.push_back(std::move(added));
}

// Takes the name as it was given when the port was added, "!" included. An unknown name fails the
// test and returns before anything is touched. The record is erased last because the calls before
// it still read its path.
void MockDevices::Unplug(const std::string& tty) {
    const auto it = std::find_if(m_added.begin(), m_added.end(),
                                 [&](const Added& added) { return added.tty == tty; });
    ASSERT_NE(it, m_added.end()) << tty;
    for (const std::string& file : it->files) {
        fs::remove(file);
    }
    umockdev_testbed_uevent(Testbed(m_testbed), it->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(Testbed(m_testbed), it->syspath.c_str());
    m_added.erase(it);
}

}  // namespace marovel::test
