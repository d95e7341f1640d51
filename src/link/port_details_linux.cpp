// Port details from sysfs. /sys/class/tty/NAME/device leads to the device the
// tty belongs to; its "driver" link names the driver. A USB adapter's ids,
// serial number and product name sit on the USB device, a few levels above
// the tty's device (the interface, and for usb-serial drivers a port device
// below it), so the walk goes up until it finds idVendor, never past the
// sysfs root. udev's by-id names are links in /dev/serial/by-id to the node.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "link/port_details.h"

namespace marovel {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, without trailing blanks; empty when
// it cannot be read.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

fs::path Canonical(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? fs::path() : resolved;
}

bool IsWithin(const fs::path& path, const fs::path& root) {
    const auto [rootEnd, pathAt] =
        std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

// The tty's name in sysfs for a path under the /dev root: "ttyUSB0"; a '/'
// of a device name is a '!' there. Empty for a path elsewhere.
std::string SysfsName(const fs::path& dev, const fs::path& path) {
    if (dev.empty() || path.empty() || !IsWithin(path, dev) || path == dev) {
        return {};
    }
    std::string name = path.lexically_relative(dev).string();
    std::replace(name.begin(), name.end(), '/', '!');
    return name;
}

// The tty's sysfs entry: by the path's own name when the system lists it so
// (its node may be a link, as /dev/serial0 is), else by the node it leads
// to (a by-id link names the node only that way). Empty when neither is one.
fs::path SysfsEntry(const PortListRoots& roots, const std::string& path) {
    const fs::path candidates[] = {
        SysfsName(fs::path(roots.dev).lexically_normal(), fs::path(path).lexically_normal()),
        SysfsName(Canonical(roots.dev), Canonical(path)),
    };
    for (const fs::path& name : candidates) {
        std::error_code error;
        if (!name.empty() && fs::exists(fs::path(roots.sysClassTty) / name / "device", error)) {
            return fs::path(roots.sysClassTty) / name;
        }
    }
    return {};
}

// The driver of the tty's device. Since Linux 6.5 a UART's tty hangs on a
// port device of the serial-base bus (driver "port"), below a controller of
// that bus (driver "ctrl"); the driver people know (serial, serial8250, ...)
// is that of the device above them.
std::string DriverOf(const fs::path& device) {
    fs::path at = device;
    for (int level = 0; level < 3; ++level, at = at.parent_path()) {
        std::error_code error;
        const fs::path driver = fs::read_symlink(at / "driver", error);
        if (error) {
            return {};
        }
        if (driver.string().find("/bus/serial-base/") == std::string::npos) {
            return driver.filename().string();
        }
    }
    return {};
}

void ReadUsbDevice(const PortListRoots& roots, const fs::path& device, PortDetails& details) {
    const fs::path sysRoot = Canonical(fs::path(roots.sysClassTty) / ".." / "..");
    if (sysRoot.empty()) {
        return;
    }
    for (fs::path at = device; !at.empty() && at != sysRoot && IsWithin(at, sysRoot);
         at = at.parent_path()) {
        std::error_code error;
        if (fs::exists(at / "idVendor", error)) {
            details.vendorId = Attribute(at / "idVendor");
            details.productId = Attribute(at / "idProduct");
            details.serial = Attribute(at / "serial");
            details.product = Attribute(at / "product");
            return;
        }
        if (at == at.parent_path()) {
            return;
        }
    }
}

}  // namespace

std::string ByIdName(const PortListRoots& roots, const std::string& path) {
    const fs::path node = Canonical(path);
    if (node.empty()) {
        return {};
    }
    const fs::path byId = fs::path(roots.dev) / "serial" / "by-id";
    std::error_code error;
    fs::directory_iterator entries(byId, error);
    std::string found;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        if (Canonical(entries->path()) == node) {
            // Several links to one node come in no order; the first by name is
            // the same at every run.
            const std::string name = entries->path().string();
            if (found.empty() || name < found) {
                found = name;
            }
        }
    }
    return found;
}

PortDetails ReadPortDetails(const PortListRoots& roots, const std::string& path) {
    PortDetails details;
    details.path = path;
    details.byId = ByIdName(roots, path);
    const fs::path entry = SysfsEntry(roots, path);
    if (entry.empty()) {
        return details;
    }
    const fs::path device = Canonical(entry / "device");
    if (device.empty()) {
        return details;
    }
    details.driver = DriverOf(device);
    ReadUsbDevice(roots, device, details);
    return details;
}

}  // namespace marovel
