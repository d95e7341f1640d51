/*
 * Judges by stat's outcome whether a path still leads to something.
 */
#include <sys/stat.h>

#include <cerrno>

#include "link/port_presence.h"

namespace marovel {

bool PortPresent(const std::string& path) {
    struct stat node;
    if (stat(path.c_str(), &node) == 0) {
        return true;
    }
    // EACCES, for one, does not prove the node gone, so it yields true.
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace marovel
