// Win32 error codes to stages, in one place. A COM port has no per-user
// permission on Windows: a port that another program holds refuses every
// further open with access denied.
#include <windows.h>

#include "link/open_failure.h"

namespace marovel {

LinkFailureStage OpenErrorStage(int error, const char* /*path*/) {
    switch (static_cast<DWORD>(error)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_NOT_READY:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_GEN_FAILURE:  // a USB adapter unplugged under an open
            return LinkFailureStage::kNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return LinkFailureStage::kBusy;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_HANDLE:
            return LinkFailureStage::kNotSerialPort;
        default:
            return LinkFailureStage::kSystem;
    }
}

}  // namespace marovel
