// Port details from the device manager's records (SetupAPI): every present
// device with the COM port interface is looked at until one whose
// "PortName" (in its device key) is the port; then its friendly name, its
// maker, its driver service and its ids. Nothing opens the port.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <string>
#include <vector>

#include "link/port_details.h"
#include "link/port_node.h"
#include "link/registry_key_win32.h"
#include "link/usb_ids_win32.h"
#include "res/wide_text_win32.h"

namespace marovel {
namespace {

// GUID_DEVINTERFACE_COMPORT, written out so that no header must define it.
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

class DeviceList {
public:
    DeviceList()
        : m_set(SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                     DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~DeviceList() {
        if (Valid()) {
            SetupDiDestroyDeviceInfoList(m_set);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    bool Valid() const { return m_set != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const { return m_set; }

private:
    HDEVINFO m_set;
};

// A string value of the device's own key ("PortName"); empty when none.
std::wstring DeviceKeyString(HDEVINFO set, SP_DEVINFO_DATA& device, const wchar_t* name) {
    const RegistryKey key(
        SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (key.Get() == nullptr) {
        return {};
    }
    wchar_t value[64] = {};
    DWORD bytes = sizeof value - sizeof(wchar_t);  // room for the zero it may lack
    DWORD type = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return std::wstring(value, wcsnlen(value, bytes / sizeof(wchar_t)));
}

// A registry property of the device (a string, or several strings each
// ending in a zero); empty when it has none.
std::wstring Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD bytes = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &bytes);
    if (bytes == 0) {
        return {};
    }
    std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(value.data()), bytes, nullptr)) {
        return {};
    }
    std::wstring text(value.data(), value.size() - 1);
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

std::wstring InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD length = 0;
    SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &length);
    if (length == 0) {
        return {};
    }
    std::wstring id(length, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), length, nullptr)) {
        return {};
    }
    id.resize(wcsnlen(id.c_str(), id.size()));
    return id;
}

}  // namespace

std::string ByIdName(const std::string& /*path*/) {
    return {};
}

PortDetails ReadPortDetails(const std::string& path) {
    PortDetails details;
    details.path = path;
    const DeviceList devices;
    if (!devices.Valid()) {
        return details;
    }
    const std::string wanted = PortNode(path);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices.Get(), index, &device); ++index) {
        if (PortNode(Utf8(DeviceKeyString(devices.Get(), device, L"PortName"))) != wanted) {
            continue;
        }
        details.name = Utf8(Property(devices.Get(), device, SPDRP_FRIENDLYNAME));
        details.driver = Utf8(Property(devices.Get(), device, SPDRP_SERVICE));
        // The maker as the driver's INF file names it ("FTDI", "wch.cn").
        details.manufacturer = Utf8(Property(devices.Get(), device, SPDRP_MFG));
        const UsbIds ids = ParseUsbIds(Property(devices.Get(), device, SPDRP_HARDWAREID),
                                       InstanceId(devices.Get(), device));
        details.vendorId = ids.vendorId;
        details.productId = ids.productId;
        details.serial = ids.serial;
        if (!ids.vendorId.empty()) {
            // The driver's words for the device; Windows keeps no USB product string.
            details.product = Utf8(Property(devices.Get(), device, SPDRP_DEVICEDESC));
        }
        break;
    }
    return details;
}

}  // namespace marovel
