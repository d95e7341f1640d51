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

// The tty's name in sysfs for a node under the /dev root: "ttyUSB0"; a '/'
// of a device name is a '!' there. Empty for a node elsewhere.
std::string SysfsName(const PortListRoots& roots, const fs::path& node) {
    const fs::path dev = Canonical(roots.dev);
    if (dev.empty() || node.empty() || !IsWithin(node, dev) || node == dev) {
        return {};
    }
    std::string name = node.lexically_relative(dev).string();
    std::replace(name.begin(), name.end(), '/', '!');
    return name;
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
    const std::string name = SysfsName(roots, Canonical(path));
    if (name.empty()) {
        return details;
    }
    const fs::path entry = fs::path(roots.sysClassTty) / name;
    const fs::path device = Canonical(entry / "device");
    if (device.empty()) {
        return details;
    }
    std::error_code error;
    const fs::path driver = fs::read_symlink(device / "driver", error);
    if (!error) {
        details.driver = driver.filename().string();
    }
    ReadUsbDevice(roots, device, details);
    return details;
}

}  // namespace marovel
