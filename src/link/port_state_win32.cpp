// Windows tells neither who holds a COM port nor whether one is held, except
// by refusing a further open: the port is opened exclusively for a moment and
// let go at once. A port has no per-user permission there, so no port is
// ever kNoPermission. Unlike a look at the node on Linux, this open may
// raise the port's modem lines for that moment, as any open on Windows does.
#include <windows.h>

#include "link/device_path_win32.h"
#include "link/open_failure.h"
#include "link/port_state.h"
#include "link/system_error.h"
#include "link/unique_handle_win32.h"

namespace marovel {

PortState ReadPortState(const std::string& path, const std::string& /*procRoot*/) {
    const UniqueHandle port(CreateFileW(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    if (port.Valid()) {
        return {};
    }
    const DWORD error = GetLastError();
    PortState state;
    state.reason.stage = OpenErrorStage(static_cast<int>(error), path.c_str());
    state.reason.port = path;
    state.reason.error = SystemError(static_cast<int>(error));
    switch (state.reason.stage) {
        case LinkFailureStage::kNotFound:
            state.availability = PortAvailability::kGone;
            return state;
        case LinkFailureStage::kBusy:
            state.availability = PortAvailability::kBusy;
            return state;
        default:
            return {};  // cannot be looked at: an open would tell, a listing does not
    }
}

}  // namespace marovel
