// Files named in UTF-8, opened with standard C I/O, for every front end.
// Every name in the program is UTF-8; the narrow fopen of Windows reads a
// name in the system's code page, so there the name goes through _wfopen.
// Used by profile files, the trace and the provisioning log.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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

// Writes text as the whole file at path, creating it or replacing it. A
// file is never emptied in place, where a full disk or a kill halfway
// leaves nothing: the text goes to a new file in the same folder, which is
// synced and then renamed over the old one (the folder synced too), so
// that at every moment path holds the old file whole or the new one. On a
// failure the new file is removed and the old one is as it was.
//
// The new file takes the old one's permissions (and owner and group, as
// far as the user may give them); a new name gets what the umask allows.
// When path is a symbolic link, the file it leads to is replaced and the
// link stays. A device or a pipe named as the file (/dev/stdout) has
// nothing to rename over and is written as it is.
//
// Returns "", or the failure for a message after the file's name:
// "cannot be created: ...", "cannot be written: ..." or "cannot be
// replaced: ...", with the system's reason.
std::string ReplaceFileContents(const std::string& path, std::string_view text);

}  // namespace marovel
