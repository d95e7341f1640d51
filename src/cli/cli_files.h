// Output as marovel-cli writes it: to -o FILE, or to standard output. Profile
// files are read by config/profile_file.h, as the window reads them.
#pragma once

#include <ostream>
#include <string>

namespace marovel::cli {

// Writes text to the file at path, or to out when path is empty; returns the
// message for a failure, or nothing.
std::string WriteOutput(const std::string& text, const std::string& path, std::ostream& out);

}  // namespace marovel::cli
