// What a link holds of this process's descriptors. Each link keeps a watch
// over its port's opens for the link's life (one fanotify group, none of the
// port), so "nothing held" after a failed open or a close counts the other
// descriptors; the watches are counted on their own.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "support/pty_pair.h"

namespace marovel::test {

inline int FanotifyGroupCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        ADD_FAILURE() << "/proc/self/fd: " << std::strerror(errno);
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        char target[64];
        const ssize_t length = readlinkat(dirfd(dir), entry->d_name, target, sizeof target);
        count += length > 0 &&
                 std::string_view(target, static_cast<size_t>(length)) == "anon_inode:[fanotify]";
    }
    closedir(dir);
    return count;
}

// Every descriptor but the links' watches.
inline int DescriptorsBesideWatches() {
    return OpenDescriptorCount() - FanotifyGroupCount();
}

}  // namespace marovel::test
