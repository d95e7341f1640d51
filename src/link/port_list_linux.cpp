// The system's list of serial ports on Linux, read from sysfs.
//
// Every tty the kernel knows has an entry in /sys/class/tty; those backed by a
// device (a UART, a USB adapter, a modem) carry a "device" link, the virtual
// ones (consoles, pseudo-terminals) do not. The legacy 8250 driver registers
// a fixed number of ttyS ports whether or not a UART answers at their
// addresses; such a phantom port reports UART type 0 (unknown) in its "type"
// attribute and cannot be used, so it is left out, as other serial libraries
// do. The type is read from sysfs rather than asked of the device with
// TIOCGSERIAL, because opening a port just to list it would disturb a port
// that another program is using, and could block on its modem lines.
//
// A port is listed only when its node exists under /dev, since the list
// offers the names under which the serial link opens the ports. Names are
// ordered naturally (ttyS2 before ttyS10) so that the list reads as a person
// expects; the main window keeps that order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/port_list.h"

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

bool PathExists(const std::string& path, bool followLastLink) {
    struct stat info;
    return (followLastLink ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) == 0;
}

// A phantom legacy port: a ttyS whose UART type is 0 (unknown). A type that
// cannot be read proves nothing, and the port is kept: listing a port that
// then fails to open costs less than hiding a working one.
bool IsPhantom8250Port(const std::string& entryPath, std::string_view name) {
    if (name.substr(0, 4) != "ttyS") {
        return false;
    }
    const int fd = open((entryPath + "/type").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[16];
    ssize_t length;
    do {
        length = read(fd, text, sizeof text);
    } while (length < 0 && errno == EINTR);
    close(fd);  // read-only: nothing can be lost if it fails
    if (length <= 0) {
        return false;
    }
    std::string_view type(text, static_cast<size_t>(length));
    while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) {
        type.remove_suffix(1);
    }
    return type == "0";
}

}  // namespace

bool ReadSystemPortList(const PortListRoots& roots, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(roots.sysClassTty.c_str()), &closedir);
    if (!dir) {
        return false;
    }
    std::vector<std::string> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return false;  // a list read half-way is no list
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string entryPath = roots.sysClassTty + "/" + std::string(name);
        if (!PathExists(entryPath + "/device", false) || IsPhantom8250Port(entryPath, name)) {
            continue;
        }
        // sysfs writes a '/' of a device name as '!'; the node under /dev has the '/'.
        std::string devName(name);
        std::replace(devName.begin(), devName.end(), '!', '/');
        if (!PathExists(roots.dev + "/" + devName, true)) {
            continue;
        }
        entries.push_back(std::move(devName));
    }
    std::sort(entries.begin(), entries.end(), NaturalLess);
    names.clear();
    names.reserve(entries.size());
    for (const std::string& devName : entries) {
        names.push_back(roots.dev + "/" + devName);
    }
    return true;
}

std::string PortListPlace(const PortListRoots& roots) {
    return roots.sysClassTty;
}

PortListSource SystemPortListSource() {
    return
        [](std::vector<std::string>& names) { return ReadSystemPortList(PortListRoots{}, names); };
}

}  // namespace marovel
