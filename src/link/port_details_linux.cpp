// Port details from libudev. The tty device's parent is the device its
// driver serves; a USB adapter's ids and strings sit on the USB device a few
// levels above (the interface, and for usb-serial drivers a port device
// below it). udev's own links to the node (DEVLINKS) give the by-id and
// by-path names; where no udev daemon keeps its database (a container, with
// the host's /dev), the links are looked for in /dev/serial instead.
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "link/port_details.h"
#include "link/udev_ports_linux.h"

namespace marovel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kById = "/dev/serial/by-id/";
constexpr std::string_view kByPath = "/dev/serial/by-path/";

std::string Text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

std::string Attribute(udev_device* device, const char* name) {
    std::string value = Text(udev_device_get_sysattr_value(device, name));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.pop_back();
    }
    return value;
}

bool Names(udev_device* tty, const std::string& path) {
    if (Text(udev_device_get_devnode(tty)) == path) {
        return true;
    }
    udev_list_entry* link = nullptr;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(tty)) {
        if (path == udev_list_entry_get_name(link)) {
            return true;
        }
    }
    return false;
}

// Whether two names lead to one file. By the file's identity rather than by
// resolved paths, which a link of any depth or form cannot fool.
bool SameFile(const struct stat& file, const std::string& path) {
    struct stat other;
    return stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev &&
           other.st_ino == file.st_ino;
}

// The first by name of the tty's links under prefix: several links to one
// node come in no order, and this one is the same at every run.
std::string LinkUnder(udev_device* tty, std::string_view prefix) {
    std::string found;
    udev_list_entry* link = nullptr;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(tty)) {
        const std::string name = udev_list_entry_get_name(link);
        if (name.starts_with(prefix) && (found.empty() || name < found)) {
            found = name;
        }
    }
    return found;
}

// The same, from the links in /dev/serial where udev keeps no database.
std::string LinkInFolder(const std::string& node, std::string_view folder) {
    struct stat target;
    if (stat(node.c_str(), &target) != 0) {
        return {};
    }
    std::error_code error;
    fs::directory_iterator entries(fs::path(folder), error);
    std::string found;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().string();
        if (SameFile(target, name) && (found.empty() || name < found)) {
            found = name;
        }
    }
    return found;
}

// The driver of the tty's device. Since Linux 6.5 a UART's tty hangs on a
// port device of the serial-base bus (driver "port"), below a controller of
// that bus (driver "ctrl"); the driver people know (serial, serial8250, ...)
// is that of the device above them.
std::string DriverOf(udev_device* tty) {
    udev_device* at = udev_device_get_parent(tty);
    for (int level = 0; at != nullptr && level < 3; ++level, at = udev_device_get_parent(at)) {
        if (Text(udev_device_get_subsystem(at)) != "serial-base") {
            return Text(udev_device_get_driver(at));
        }
    }
    return {};
}

// A name from the hardware database: udev's property on the tty or on the
// USB device where the daemon put it there, else the database itself by the
// USB ids (as udev's hwdb builtin asks it: vendor and product in capitals).
std::string DatabaseName(udev_device* tty, udev_device* usb, udev_hwdb* hwdb,
                         const std::string& modalias, const char* key) {
    for (udev_device* device : {tty, usb}) {
        if (const char* value = udev_device_get_property_value(device, key); value != nullptr) {
            return value;
        }
    }
    if (hwdb == nullptr || modalias.empty()) {
        return {};
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_hwdb_get_properties_list_entry(hwdb, modalias.c_str(), 0)) {
        if (std::strcmp(udev_list_entry_get_name(entry), key) == 0) {
            return Text(udev_list_entry_get_value(entry));
        }
    }
    return {};
}

std::string UsbModalias(const std::string& vendorId, const std::string& productId) {
    unsigned vendor = 0;
    unsigned product = 0;
    if (vendorId.size() != 4 || productId.size() != 4 ||
        std::sscanf(vendorId.c_str(), "%4x", &vendor) != 1 ||
        std::sscanf(productId.c_str(), "%4x", &product) != 1) {
        return {};
    }
    char modalias[32];
    std::snprintf(modalias, sizeof modalias, "usb:v%04Xp%04X*", vendor, product);
    return modalias;
}

void ReadUsbDevice(udev* context, udev_device* tty, PortDetails& details) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (usb == nullptr) {
        return;
    }
    details.vendorId = Attribute(usb, "idVendor");
    details.productId = Attribute(usb, "idProduct");
    details.serial = Attribute(usb, "serial");
    details.product = Attribute(usb, "product");
    details.manufacturer = Attribute(usb, "manufacturer");
    details.model = details.product;
    if (!details.manufacturer.empty() && !details.model.empty()) {
        return;
    }
    // The database is opened only for an adapter that does not name itself:
    // it is a file of several megabytes.
    const UdevHwdb hwdb(udev_hwdb_new(context));
    const std::string modalias = UsbModalias(details.vendorId, details.productId);
    if (details.manufacturer.empty()) {
        details.manufacturer =
            DatabaseName(tty, usb, hwdb.get(), modalias, "ID_VENDOR_FROM_DATABASE");
    }
    if (details.model.empty()) {
        details.model = DatabaseName(tty, usb, hwdb.get(), modalias, "ID_MODEL_FROM_DATABASE");
    }
}

}  // namespace

UdevDevice FindPortDevice(udev* context, const std::string& path) {
    // By the names udev gave the node: every port the list offers, and its
    // by-id and by-path links, without a look at the file system.
    UdevDevice found;
    ForEachSerialPort(context, [&](udev_device* tty) {
        if (!found && Names(tty, path)) {
            found.reset(udev_device_ref(tty));
        }
    });
    if (found) {
        return found;
    }
    // Another name: a node of its own (by the device numbers), or a link of
    // someone else's (by where it leads).
    struct stat node;
    if (stat(path.c_str(), &node) != 0) {
        return found;
    }
    if (S_ISCHR(node.st_mode)) {
        UdevDevice byNumber(udev_device_new_from_devnum(context, 'c', node.st_rdev));
        if (byNumber && Text(udev_device_get_subsystem(byNumber.get())) == "tty" &&
            udev_device_get_parent(byNumber.get()) != nullptr) {
            return byNumber;
        }
    }
    ForEachSerialPort(context, [&](udev_device* tty) {
        if (!found && SameFile(node, udev_device_get_devnode(tty))) {
            found.reset(udev_device_ref(tty));
        }
    });
    return found;
}

PortDetails ReadPortDetails(const std::string& path) {
    PortDetails details;
    details.path = path;
    const UdevContext context(udev_new());
    if (!context) {
        return details;
    }
    const UdevDevice tty = FindPortDevice(context.get(), path);
    if (!tty) {
        return details;
    }
    details.node = Text(udev_device_get_devnode(tty.get()));
    details.byId = LinkUnder(tty.get(), kById);
    details.byPath = LinkUnder(tty.get(), kByPath);
    if (udev_device_get_devlinks_list_entry(tty.get()) == nullptr) {
        details.byId = LinkInFolder(details.node, kById);
        details.byPath = LinkInFolder(details.node, kByPath);
    }
    details.driver = DriverOf(tty.get());
    ReadUsbDevice(context.get(), tty.get(), details);
    return details;
}

std::string ByIdName(const std::string& path) {
    return ReadPortDetails(path).byId;
}

}  // namespace marovel
