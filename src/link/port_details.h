// What the system tells about a serial port beyond its name, for people
// choosing among several: the driver, a USB adapter's vendor and product
// ids, serial number and product name, and the stable name udev gives the
// port under /dev/serial/by-id (which survives a replug into another socket,
// where ttyUSB numbers do not).
//
// On Linux everything comes from sysfs and /dev and nothing opens the port,
// so a listing never disturbs a port that another program is using. The
// roots are those of port_list.h, so that tests build a fake tree. On
// Windows (port_details_win32.cpp) the device manager's records (SetupAPI)
// give the name, the driver service and the USB ids; there are no by-id
// names. Used by marovel-cli's ports command and to name a port in its
// provisioning log.
#pragma once

#include <string>

#include "link/port_list.h"

namespace marovel {

struct PortDetails {
    std::string path;       // as listed: /dev/ttyUSB0
    std::string byId;       // /dev/serial/by-id/usb-FTDI_...-port0; empty when none
    std::string driver;     // ftdi_sio, cdc_acm, serial8250; empty when unknown
    std::string vendorId;   // "0403"; empty when the port is no USB device's
    std::string productId;  // "6001"
    std::string serial;     // the USB device's serial number; empty when it has none
    std::string product;    // the USB device's product name
    std::string name;       // Windows: the name Device Manager shows, "USB Serial Port (COM3)"

    friend bool operator==(const PortDetails&, const PortDetails&) = default;
};

// The details of the port at path, a /dev node or any link to one. What
// sysfs does not hold stays empty.
PortDetails ReadPortDetails(const PortListRoots& roots, const std::string& path);

// The by-id link that leads to the same node as path (path itself when it is
// one); empty when there is none, as for a pseudo-terminal.
std::string ByIdName(const PortListRoots& roots, const std::string& path);

}  // namespace marovel
