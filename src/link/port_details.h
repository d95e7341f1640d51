// What the system tells about a serial port beyond its name, for people
// choosing among several: the driver, a USB adapter's vendor and product
// ids, serial number, maker and model, and the stable names udev gives the
// port: under /dev/serial/by-id (the adapter's own, which survives a replug
// into another socket) and /dev/serial/by-path (the USB socket's, which
// tells apart adapters without a serial number and lets a station with
// fixed cables name a cable's position).
//
// On Linux everything comes from libudev and nothing opens the port, so a
// listing never disturbs a port that another program is using. Where the
// device gives no maker or model string, the names come from the hardware
// database (udev's, by USB ids), which udev's properties carry where the
// udev daemon runs and which is asked directly where none runs; without a
// database they stay empty. On Windows (port_details_win32.cpp) the device
// manager's records (SetupAPI) give the name, the maker, the driver service
// and the USB ids; there are no by-id or by-path names. Used by
// marovel-cli's ports command and by its station.
#pragma once

#include <string>

namespace marovel {

struct PortDetails {
    std::string path;    // as asked for: /dev/ttyUSB0, a by-path link
    std::string node;    // the device's node: /dev/ttyUSB0; empty when not found
    std::string byId;    // /dev/serial/by-id/usb-FTDI_...-port0; empty when none
    std::string byPath;  // /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0; empty when none
    std::string driver;  // ftdi_sio, cdc_acm, serial8250; empty when unknown
    std::string vendorId;      // "0403"; empty when the port is no USB device's
    std::string productId;     // "6001"
    std::string serial;        // the USB device's serial number; empty when it has none
    std::string product;       // the USB device's product string; empty when it has none
    std::string manufacturer;  // the device's maker string, else the database's vendor name
    std::string model;         // the device's product string, else the database's model name
    std::string name;          // Windows: the name Device Manager shows, "USB Serial Port (COM3)"

    friend bool operator==(const PortDetails&, const PortDetails&) = default;
};

// The details of the port at path, a /dev node or any link to one. What the
// system does not hold stays empty.
PortDetails ReadPortDetails(const std::string& path);

// The by-id link that leads to the same device as path; empty when there is
// none, as for a pseudo-terminal.
std::string ByIdName(const std::string& path);

}  // namespace marovel
