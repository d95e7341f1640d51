// The system's list of serial ports on Windows: the values of the registry
// key HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, each a device name
// (\Device\Serial0) with the port name as its data (COM3). The port names
// come in the registry's order, never sorted. The key is a parameter so that
// tests can list a key of their own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace marovel {

inline constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Fills names with the string data of every value of root\subKey, in the
// registry's order. False, leaving names untouched, when the key cannot be
// opened or read.
bool ReadRegistryPortList(HKEY root, const wchar_t* subKey, std::vector<std::string>& names);

}  // namespace marovel
