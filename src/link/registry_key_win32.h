// RegistryKey: the one owner of an open registry key, closed when the owner
// goes. A key that could not be opened is held as null.
#pragma once

#include <windows.h>

namespace marovel {

class RegistryKey {
public:
    // A key opened elsewhere; SetupAPI gives INVALID_HANDLE_VALUE for none.
    explicit RegistryKey(HKEY key) : m_key(key == INVALID_HANDLE_VALUE ? nullptr : key) {}
    // root\subKey, opened for reading.
    RegistryKey(HKEY root, const wchar_t* subKey) {
        if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~RegistryKey() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace marovel
