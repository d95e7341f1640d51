// A port's name as the Win32 file functions take it: COM3 -> \\.\COM3, so
// that COM10 and above open too (without the device namespace only COM1 to
// COM9 are found). A name already in a namespace (\\.\, \\?\) stays as it is.
#pragma once

#include <string>
#include <string_view>

#include "res/wide_text_win32.h"

namespace marovel {

inline std::wstring DevicePath(std::string_view portName) {
    const std::wstring name = Utf16(portName);
    if (name.starts_with(L"\\\\")) {
        return name;
    }
    return L"\\\\.\\" + name;
}

}  // namespace marovel
