// Profile files on disk, for every front end: a profile file read whole and
// checked, and text written to a file. Every failure becomes one line that
// names the file and the reason. Standard C I/O (config/utf8_file.h), so
// that it is the same on every platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/profile_reader.h"

namespace marovel {

// A profile is small; a file larger than this (or a device that never ends)
// is refused unread.
inline constexpr size_t kProfileSizeLimit = 1 << 20;

// The file's profile, or the one-line reason it has none ("FILE: ...").
ProfileReading ReadProfileFile(const std::string& path);
// The same for a stream already open (standard input), named `name` in the
// reason.
ProfileReading ReadProfileStream(std::FILE* stream, const std::string& name);

// Writes text to the file at path, replacing what it held as a whole: a
// failure or a kill leaves the old file as it was (config/utf8_file.h).
// Returns the reason for a failure, or nothing.
std::string WriteTextFile(const std::string& path, std::string_view text);

}  // namespace marovel
