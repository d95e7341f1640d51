#include "cli/cli_files.h"

#include "config/profile_file.h"

namespace marovel::cli {

std::string WriteOutput(const std::string& text, const std::string& path, std::ostream& out) {
    if (!path.empty()) {
        return WriteTextFile(path, text);
    }
    out << text;
    out.flush();
    // Standard output may be a full disk or a closed pipe.
    return out ? std::string() : std::string("standard output: cannot be written");
}

}  // namespace marovel::cli
