// A USB adapter's ids as Windows' device ids spell them: the hardware ids
// (USB\VID_0403&PID_6001&REV_0600, or a driver's own bus such as
// FTDIBUS\COMPORT&VID_0403&PID_6001) and the instance id, whose last part is
// the device's serial number when the instance id is the USB device's own
// (USB\VID_2341&PID_0043\75833353035351F0D1B1). Where the device has no
// serial number, or the port is an interface of a composite device, Windows
// makes that part up with '&' in it. Used by port_details_win32.cpp.
#pragma once

#include <string>
#include <string_view>

namespace marovel {

struct UsbIds {
    std::string vendorId;  // four lower-case hex digits, as Linux shows them; empty when none
    std::string productId;
    std::string serial;  // empty when the instance id holds none
};

UsbIds ParseUsbIds(std::wstring_view hardwareIds, std::wstring_view instanceId);

}  // namespace marovel
