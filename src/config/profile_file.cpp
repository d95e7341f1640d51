/*
 * Moves profile text between files and memory. ReadProfileFile opens a path and hands it to
 * ReadProfileStream, which gathers the whole text before ReadProfile parses it. A failure to open
 * or read comes back in the reading's error, while WriteTextFile returns its failure as a string,
 * empty on success.
 */
#include "config/profile_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/utf8_file.h"

namespace marovel {
namespace {

std::string Failure(const std::string& path, const char* what, int error) {
    return path + ": " + what + ": " + std::strerror(error);
}

}  // namespace

ProfileReading ReadProfileFile(const std::string& path) {
    // Binary mode keeps the bytes as they are, where text mode on Windows would translate line
    // ends.
    const UniqueCFile file = OpenUniqueFile(path, "rb");
    if (!file) {
        ProfileReading reading;
        reading.error = Failure(path, "cannot be opened", errno);
        return reading;
    }
    return ReadProfileStream(file.get(), path);
}

ProfileReading ReadProfileStream(std::FILE* stream, const std::string& name) {
    ProfileReading reading;
    std::string text;
    char buffer[8192];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, stream);
        text.append(buffer, n);
        // Checked after each block, so even an endless stream is given up at most one buffer past
        // the limit.
        if (text.size() > kProfileSizeLimit) {
            reading.error = name + ": larger than " + std::to_string(kProfileSizeLimit >> 10) +
                            " KiB, which no profile is";
            return reading;
        }
        // A short read means the end or an error, and only ferror tells which. A file of exactly
        // 8192 bytes needs a second read, which returns 0.
        if (n < sizeof buffer) {
            if (std::ferror(stream) != 0) {
                reading.error = Failure(name, "cannot be read", errno);
                return reading;
            }
            break;
        }
    }
    return ReadProfile(text, name);
}

std::string WriteTextFile(const std::string& path, std::string_view text) {
    // Replaced whole and synced, so that a profile survives a full disk, a
    // kill halfway and a power cut that follows the program's end.
    const std::string failure = ReplaceFileContents(path, text);
    return failure.empty() ? failure : path + ": " + failure;
}

}  // namespace marovel
