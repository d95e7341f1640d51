// Owners of libudev's objects, for the Linux port code: each releases its
// reference when it goes. libudev counts references itself; these only make
// sure that every path out of a function drops the one it took.
#pragma once

#include <libudev.h>

#include <memory>

namespace marovel {

struct UdevUnref {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_hwdb* p) const { udev_hwdb_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};

using UdevContext = std::unique_ptr<udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevHwdb = std::unique_ptr<udev_hwdb, UdevUnref>;
using UdevMonitor = std::unique_ptr<udev_monitor, UdevUnref>;

}  // namespace marovel
