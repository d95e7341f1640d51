#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/utf8_file.h"

namespace marovel {
namespace {

namespace fs = std::filesystem;

std::string Failed(const char* step, int error) {
    return std::string(step) + ": " + std::strerror(error);
}

// The file that path names, through any chain of symbolic links; a link
// that leads nowhere gives the name the file is to get. Whatever cannot be
// looked at is left to the steps that follow, which tell why.
fs::path FinalTarget(const std::string& path) {
    fs::path target = path;
    for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit on a chain
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (error || !fs::is_symlink(status)) {
            return target;
        }
        const fs::path next = fs::read_symlink(target, error);
        if (error) {
            return target;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// A name for the new file beside target, hidden, and marked as a file in
// the making should a kill leave it behind. The process and a count make
// it new; one left by a killed process of the same number is stepped over.
std::string NewName(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(counter++);
    return (target.parent_path() / ("." + target.filename().string() + "." + unique + ".tmp"))
        .string();
}

// Writes a device or a pipe as it stands.
std::string WriteInPlace(const std::string& path, std::string_view text) {
    std::FILE* file = OpenUtf8File(path, "wb");
    if (file == nullptr) {
        return Failed("cannot be created", errno);
    }
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        error = errno;
    } else {
        error = SyncFile(file);
    }
    if (std::fclose(file) != 0 && error == 0) {
        error = errno;
    }
    return error == 0 ? std::string() : Failed("cannot be written", error);
}

// The new file: created, given the old file's owner and permissions, and
// written and synced; "" or the failure. The caller removes it on a failure.
std::string WriteNewFile(int fd, const struct stat* old, std::string_view text) {
    UniqueCFile file(fdopen(fd, "wb"), &std::fclose);
    if (!file) {
        const int error = errno;
        close(fd);
        return Failed("cannot be created", error);
    }
    if (old != nullptr) {
        // Only root may give a file away; a user keeps the group where it
        // is one of theirs, and else the new file is theirs alone.
        if (fchown(fd, old->st_uid, old->st_gid) != 0) {
            if (errno != EPERM) {
                return Failed("cannot be created", errno);
            }
            if (fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0 && errno != EPERM) {
                return Failed("cannot be created", errno);
            }
        }
        // After the owner: a change of owner clears set-id bits.
        if (fchmod(fd, old->st_mode & 07777) != 0) {
            return Failed("cannot be created", errno);
        }
    }
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        std::fflush(file.get()) != 0) {
        return Failed("cannot be written", errno);
    }
    // The data and the new inode, not only the data: the rename makes them
    // the file.
    if (fsync(fd) != 0) {
        return Failed("cannot be written", errno);
    }
    if (std::fclose(file.release()) != 0) {
        return Failed("cannot be written", errno);
    }
    return {};
}

// The rename reaches the disk with the folder's entry.
int SyncFolder(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;  // EINVAL: cannot be synced
    close(fd);
    return error;
}

}  // namespace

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

std::string ReplaceFileContents(const std::string& path, std::string_view text) {
    struct stat old;
    const bool exists = stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        return WriteInPlace(path, text);
    }
    const fs::path target = FinalTarget(path);
    if (exists) {
        // A link that the system makes up (/dev/stdout, /proc/self/fd/1)
        // need not name the file it leads to: such a file is written as the
        // descriptor's owner made it.
        struct stat final;
        if (stat(target.c_str(), &final) != 0 || final.st_dev != old.st_dev ||
            final.st_ino != old.st_ino) {
            return WriteInPlace(path, text);
        }
    }
    // A file the user may not write stays refused, as an open would refuse
    // it, although the folder would let it be renamed over.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return Failed("cannot be created", errno);
    }
    // A new name takes 0666 less the umask, as any file the program creates;
    // one that replaces a file is made private until it has the old mode.
    const mode_t mode = exists ? 0600 : 0666;
    std::string name;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        name = NewName(target);
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return Failed("cannot be created", errno);
    }
    std::string failure = WriteNewFile(fd, exists ? &old : nullptr, text);
    if (failure.empty() && rename(name.c_str(), target.c_str()) != 0) {
        failure = Failed("cannot be replaced", errno);
    }
    if (!failure.empty()) {
        // Nothing more can be done should this fail too; the name tells
        // what it is.
        unlink(name.c_str());
        return failure;
    }
    if (const int error = SyncFolder(target); error != 0) {
        return Failed("cannot be written", error);
    }
    return {};
}

}  // namespace marovel
