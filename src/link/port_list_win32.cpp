// The port list from the registry. Buffers are sized from the key's own
// longest name and value, so that no entry is ever too long to fetch.
#include "link/port_list_win32.h"

#include <string>
#include <vector>

#include "link/port_list.h"
#include "link/registry_key_win32.h"
#include "res/wide_text_win32.h"

namespace marovel {

bool ReadRegistryPortList(HKEY root, const wchar_t* subKey, std::vector<std::string>& names) {
    const RegistryKey key(root, subKey);
    if (key.Get() == nullptr) {
        return false;
    }
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;  // bytes
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<std::string> listed;
    std::wstring name(longestName + 1, L'\0');
    std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG result = RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr,
                                          &type, reinterpret_cast<BYTE*>(data.data()), &dataBytes);
        if (result == ERROR_MORE_DATA) {
            continue;  // grew since the query; the next look lists it
        }
        if (result != ERROR_SUCCESS) {
            break;  // ERROR_NO_MORE_ITEMS, or the key went away
        }
        if (type != REG_SZ) {
            continue;  // a port name is a string
        }
        // The data need not end in a zero; the text ends at the first one.
        std::wstring_view text(data.data(), dataBytes / sizeof(wchar_t));
        text = text.substr(0, text.find(L'\0'));
        listed.push_back(Utf8(text));
    }
    names = std::move(listed);
    return true;
}

bool ReadSystemPortList(std::vector<std::string>& names) {
    return ReadRegistryPortList(HKEY_LOCAL_MACHINE, kSerialCommKey, names);
}

std::string PortListPlace() {
    return "HKEY_LOCAL_MACHINE\\" + Utf8(kSerialCommKey);
}

PortListSource SystemPortListSource() {
    return [](std::vector<std::string>& names) { return ReadSystemPortList(names); };
}

}  // namespace marovel
