// Files named in UTF-8, opened with standard C I/O, for every front end.
// Every name in the program is UTF-8; the narrow fopen of Windows reads a
// name in the system's code page, so there the name goes through _wfopen.
// Used by profile files, the trace and the provisioning log.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace marovel {

// fopen of a UTF-8 path; null with errno set when it fails.
std::FILE* OpenUtf8File(const std::string& path, const char* mode);

// One owner for a file opened here, where closing it needs no check.
using UniqueCFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
inline UniqueCFile OpenUniqueFile(const std::string& path, const char* mode) {
    return UniqueCFile(OpenUtf8File(path, mode), &std::fclose);
}

// What was written reaches the disk: flushed, then synced by the system.
// 0, or the errno of the failure. A pipe, a terminal or a device named as
// the file cannot be synced and need not be.
int SyncFile(std::FILE* file);

}  // namespace marovel
