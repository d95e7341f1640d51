// The wide C functions of the Windows C library, with the UTF-8 name
// converted at the seam; FlushFileBuffers is the sync.
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "config/utf8_file.h"
#include "res/wide_text_win32.h"

namespace marovel {

std::FILE* OpenUtf8File(const std::string& path, const char* mode) {
    return _wfopen(Utf16(path).c_str(), Utf16(mode).c_str());
}

int SyncFile(std::FILE* file) {
    if (std::fflush(file) != 0) {
        return errno;
    }
    const intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) {
        return EBADF;
    }
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle))) {
        // A console or a pipe (CON, NUL) has nothing to sync.
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE) {
            return EIO;
        }
    }
    return 0;
}

}  // namespace marovel
