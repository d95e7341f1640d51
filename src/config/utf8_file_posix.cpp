#include <unistd.h>

#include <cerrno>

#include "config/utf8_file.h"

namespace marovel {

std::FILE* OpenUtf8File(const std::string& path, const char* mode) {
    // "e": close-on-exec, as every descriptor of the program.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

int SyncFile(std::FILE* file) {
    if (std::fflush(file) != 0) {
        return errno;
    }
    if (fdatasync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS) {
        return errno;
    }
    return 0;
}

}  // namespace marovel
