// A COM port whose adapter was pulled out is no longer found by name; one
// that is there but held (by this program's own session, among others)
// refuses the open instead. The open asks for no access to the port.
#include <windows.h>

#include "link/device_path_win32.h"
#include "link/port_presence.h"
#include "link/unique_handle_win32.h"

namespace marovel {

bool PortPresent(const std::string& path) {
    const UniqueHandle port(
        CreateFileW(DevicePath(path).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (port.Valid()) {
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace marovel
