// Files as marovel-cli meets them: a profile to read, checked whole before
// anything else happens, and the output, to -o FILE or standard output.
// Every failure becomes one message that names the file and the reason.
#pragma once

#include <ostream>
#include <string>

#include "config/profile.h"

namespace marovel::cli {

struct LoadedProfile {
    Profile profile;
    std::string error;  // "FILE: ..."; empty when the file holds a profile
};

// Reads and checks a profile file. A profile is small; a file larger than
// kProfileSizeLimit (or a device that never ends) is refused unread.
inline constexpr size_t kProfileSizeLimit = 1 << 20;
LoadedProfile LoadProfile(const std::string& path);

// Writes text to the file at path, or to out when path is empty; returns the
// message for a failure, or nothing.
std::string WriteOutput(const std::string& text, const std::string& path, std::ostream& out);

}  // namespace marovel::cli
