/*
 * Converts text between UTF-8 and UTF-16 with two Win32 calls each way, one to measure and one to
 * fill, and returns an empty string when the input is empty or too long or a call fails.
 */
#include "res/wide_text_win32.h"

#include <windows.h>

#include <climits>

namespace marovel {

std::wstring Utf16(std::string_view utf8) {
    // The Win32 calls take the length as an int and treat zero as an error, so both cases end
    // here.
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(utf8.size());
    // Without an output buffer the call returns the size needed; as the length is explicit, no
    // terminating null is counted.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
    wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return wide;
}

std::string Utf8(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(utf16.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string narrow(static_cast<size_t>(needed), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, narrow.data(), needed,
                                            nullptr, nullptr);
    narrow.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return narrow;
}

}  // namespace marovel
