/*
 * Extracts vendor id, product id and serial number from Windows device id strings. The searches
 * run on upper-cased copies, so case does not matter, while the serial is cut from the original
 * text and keeps its case. Unless both ids are found, the whole result is empty.
 */
#include "link/usb_ids_win32.h"

#include <cwctype>

#include "res/wide_text_win32.h"

namespace marovel {
namespace {

std::wstring Upper(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return upper;
}

// The four hex digits after key ("VID_"), lower case; empty when absent.
std::string HexAfter(const std::wstring& ids, std::wstring_view key) {
    // The first occurrence alone counts, even when its digits turn out malformed.
    const size_t at = ids.find(key);
    if (at == std::wstring::npos || at + key.size() + 4 > ids.size()) {
        return {};
    }
    std::string hex;
    for (wchar_t c : std::wstring_view(ids).substr(at + key.size(), 4)) {
        if (!std::iswxdigit(c)) {
            return {};
        }
        hex += static_cast<char>(std::towlower(c));
    }
    return hex;
}

}  // namespace

UsbIds ParseUsbIds(std::wstring_view hardwareIds, std::wstring_view instanceId) {
    UsbIds ids;
    const std::wstring upper = Upper(hardwareIds);
    ids.vendorId = HexAfter(upper, L"VID_");
    ids.productId = HexAfter(upper, L"PID_");
    if (ids.vendorId.empty() || ids.productId.empty()) {
        return {};
    }
    const std::wstring instance = Upper(instanceId);
    const size_t last = instanceId.rfind(L'\\');
    // For USB\VID_2341 alone, last is 3 and the prefix USB holds no backslash, so the device part
    // is not taken for a serial.
    if (instance.starts_with(L"USB\\VID_") && last != std::wstring_view::npos &&
        instanceId.substr(0, last).find(L'\\') == 3) {
        const std::wstring_view serial = instanceId.substr(last + 1);
        if (!serial.empty() && serial.find(L'&') == std::wstring_view::npos &&
            instance.substr(0, last).find(L"&MI_") == std::wstring::npos) {
            ids.serial = Utf8(serial);
        }
    }
    return ids;
}

}  // namespace marovel
