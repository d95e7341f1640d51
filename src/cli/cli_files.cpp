#include "cli/cli_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/profile_reader.h"
#include "link/unique_fd.h"

namespace marovel::cli {
namespace {

std::string Failure(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

LoadedProfile LoadProfile(const std::string& path) {
    LoadedProfile loaded;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        loaded.error = Failure(path, "cannot be opened");
        return loaded;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            loaded.error = Failure(path, "cannot be read");
            return loaded;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kProfileSizeLimit) {
            loaded.error = path + ": larger than " + std::to_string(kProfileSizeLimit >> 10) +
                           " KiB, which no profile is";
            return loaded;
        }
    }
    ProfileReading reading = ReadProfile(text, path);
    loaded.profile = reading.profile;
    loaded.error = std::move(reading.error);
    return loaded;
}

std::string WriteOutput(const std::string& text, const std::string& path, std::ostream& out) {
    if (path.empty()) {
        out << text;
        out.flush();
        // Standard output may be a full disk or a closed pipe.
        return out ? std::string() : std::string("standard output: cannot be written");
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.Valid()) {
        return Failure(path, "cannot be created");
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Failure(path, "cannot be written");
        }
        done += static_cast<size_t>(n);
    }
    // A full disk may show only when the data reaches it; devices and pipes
    // named as the output cannot be synced and need not be.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS) {
        return Failure(path, "cannot be written");
    }
    return {};
}

}  // namespace marovel::cli
