// The system's list of serial ports on Linux, from libudev.
//
// Every tty the kernel knows is a device of the tty subsystem; those backed
// by hardware (a UART, a USB adapter, a modem) hang on a parent device, the
// virtual ones (consoles, pseudo-terminals) sit under /devices/virtual and
// have none. The legacy 8250 driver registers a fixed number of ttyS ports
// whether or not a UART answers at their addresses; such a phantom port
// reports UART type 0 (unknown) in its "type" attribute and cannot be used,
// so it is left out, as other serial libraries do. The type is read from
// sysfs rather than asked of the device with TIOCGSERIAL, because opening a
// port just to list it would disturb a port that another program is using,
// and could block on its modem lines.
//
// libudev reads sysfs itself where no udev daemon runs (a container), so the
// list is the same there. A port is listed only when its node exists under
// /dev, since the list offers the names under which the serial link opens
// the ports. Names are ordered naturally (ttyS2 before ttyS10) so that the
// list reads as a person expects; the main window keeps that order.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/port_list.h"
#include "link/udev_ports_linux.h"

namespace marovel {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Natural order: runs of digits compare by their value, everything else by
// character; equal-looking names ("ttyS01", "ttyS1") fall back to plain order
// so that the order is total.
bool NaturalLess(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t aEnd = i;
            while (aEnd < a.size() && IsDigit(a[aEnd])) {
                ++aEnd;
            }
            size_t bEnd = j;
            while (bEnd < b.size() && IsDigit(b[bEnd])) {
                ++bEnd;
            }
            std::string_view aRun = a.substr(i, aEnd - i);
            std::string_view bRun = b.substr(j, bEnd - j);
            while (aRun.size() > 1 && aRun.front() == '0') {
                aRun.remove_prefix(1);
            }
            while (bRun.size() > 1 && bRun.front() == '0') {
                bRun.remove_prefix(1);
            }
            if (aRun.size() != bRun.size()) {
                return aRun.size() < bRun.size();
            }
            if (aRun != bRun) {
                return aRun < bRun;
            }
            i = aEnd;
            j = bEnd;
        } else {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j) {
        return a.size() - i < b.size() - j;
    }
    return a < b;
}

// A phantom legacy port: a ttyS whose UART type is 0 (unknown). A type that
// cannot be read proves nothing, and the port is kept: listing a port that
// then fails to open costs less than hiding a working one.
bool IsPhantom8250Port(udev_device* tty) {
    const char* name = udev_device_get_sysname(tty);
    if (name == nullptr || std::strncmp(name, "ttyS", 4) != 0) {
        return false;
    }
    const char* type = udev_device_get_sysattr_value(tty, "type");
    return type != nullptr && std::string_view(type) == "0";
}

}  // namespace

bool ForEachSerialPort(udev* context, const std::function<void(udev_device*)>& each) {
    const UdevEnumerate ttys(udev_enumerate_new(context));
    if (!ttys || udev_enumerate_add_match_subsystem(ttys.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(ttys.get()) < 0) {
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(ttys.get())) {
        const UdevDevice tty(
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        // A device gone between the scan and this look is simply not listed.
        if (!tty || udev_device_get_parent(tty.get()) == nullptr ||
            udev_device_get_devnode(tty.get()) == nullptr || IsPhantom8250Port(tty.get())) {
            continue;
        }
        struct stat node;
        if (stat(udev_device_get_devnode(tty.get()), &node) != 0) {
            continue;
        }
        each(tty.get());
    }
    return true;
}

bool ReadSystemPortList(std::vector<std::string>& names) {
    const UdevContext context(udev_new());
    if (!context) {
        return false;
    }
    std::vector<std::string> nodes;
    if (!ForEachSerialPort(context.get(), [&nodes](udev_device* tty) {
            nodes.emplace_back(udev_device_get_devnode(tty));
        })) {
        return false;
    }
    std::sort(nodes.begin(), nodes.end(), NaturalLess);
    names = std::move(nodes);
    return true;
}

std::string PortListPlace() {
    return "/sys/class/tty";
}

PortListSource SystemPortListSource() {
    return [](std::vector<std::string>& names) { return ReadSystemPortList(names); };
}

}  // namespace marovel
