#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/append_file.h"

namespace marovel::cli {

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, int& error) {
    constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC;
    int fd = open(path.c_str(), O_RDWR | kFlags, 0666);
    bool readable = true;
    if (fd < 0 && errno == EACCES) {
        // A file this user may only write to is still a log: written blind.
        fd = open(path.c_str(), O_WRONLY | kFlags, 0666);
        readable = false;
    }
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat node;
    if (fstat(fd, &node) != 0) {
        error = errno;
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(fd, readable && S_ISREG(node.st_mode)));
}

AppendFile::~AppendFile() {
    close(m_fd);
}

int AppendFile::Size(uint64_t& size) const {
    struct stat node;
    if (fstat(m_fd, &node) != 0) {
        return errno;
    }
    size = static_cast<uint64_t>(node.st_size);
    return 0;
}

int AppendFile::ReadAt(uint64_t offset, size_t count, std::string& bytes) const {
    bytes.assign(count, '\0');
    size_t got = 0;
    while (got < count) {
        const ssize_t n =
            pread(m_fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

int AppendFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;  // took nothing and said nothing: never wait on it for ever
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int AppendFile::Sync() {
    // A pipe or a device has nothing to sync (EINVAL), nor has a file on a
    // read-only file system (EROFS), which a write would have failed on.
    if (fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        return errno;
    }
    return 0;
}

int AppendFile::Truncate(uint64_t size) {
    int result;
    do {
        result = ftruncate(m_fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace marovel::cli
