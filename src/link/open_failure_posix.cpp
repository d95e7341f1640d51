// errno to stage in one place, and the look-ups that explain a refusal: the
// group and user databases for a permission, the holder scan for a busy port.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "link/open_failure.h"

namespace marovel {
namespace {

// Calls a reentrant look-up (getgrgid_r, getpwuid_r) with a buffer that grows
// while the entry does not fit. False when there is no such entry.
template <typename Entry, typename Lookup>
bool LookUp(Lookup lookup, Entry& entry, std::vector<char>& buffer) {
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found != nullptr;
    }
}

bool SessionHasGroup(gid_t group) {
    if (getegid() == group) {
        return true;
    }
    const int count = getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.end();
}

// The user is a member of `group` on record: it is the user's primary group,
// or the group lists the user.
bool UserListedIn(const group& entry) {
    passwd user{};
    std::vector<char> buffer;
    const uid_t uid = getuid();
    const auto byUid = [uid](passwd* out, char* data, size_t size, passwd** found) {
        return getpwuid_r(uid, out, data, size, found);
    };
    if (!LookUp(byUid, user, buffer)) {
        return false;
    }
    if (user.pw_gid == entry.gr_gid) {
        return true;
    }
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::string(*member) == user.pw_name) {
            return true;
        }
    }
    return false;
}

}  // namespace

LinkFailureStage OpenErrorStage(int error, const char* path) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
        case EIO:  // a terminal whose device has gone
            return LinkFailureStage::kNotFound;
        case EACCES:
        case EPERM:
            return LinkFailureStage::kNoPermission;
        case EBUSY:
            return LinkFailureStage::kBusy;
        default:
            break;
    }
    // A directory (EISDIR), a file being run (ETXTBSY), a file on a read-only
    // file system (EROFS): whatever the refusal, no port lies at that path.
    struct stat node;
    if (stat(path, &node) == 0 && !S_ISCHR(node.st_mode)) {
        return LinkFailureStage::kNotSerialPort;
    }
    return LinkFailureStage::kSystem;
}

void DescribeMissingPermission(const char* path, LinkFailure& failure) {
    struct stat node;
    if (stat(path, &node) != 0 || (node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) ||
        SessionHasGroup(node.st_gid)) {
        return;
    }
    group entry{};
    std::vector<char> buffer;
    const gid_t gid = node.st_gid;
    const auto byGid = [gid](group* out, char* data, size_t size, group** found) {
        return getgrgid_r(gid, out, data, size, found);
    };
    if (!LookUp(byGid, entry, buffer)) {
        return;
    }
    failure.group = entry.gr_name;
    failure.groupPendingLogin = UserListedIn(entry);
}

void DescribeHolders(const PortHolders& holders, LinkFailure& failure) {
    if (!holders.processes.empty()) {
        failure.holderPid = holders.processes.front().pid;
        failure.holderName = holders.processes.front().name;
        failure.holdersHidden = false;
    } else {
        failure.holdersHidden = holders.someHidden;
    }
}

void DescribeHoldersOf(const char* path, LinkFailure& failure) {
    struct stat node;
    if (stat(path, &node) == 0 && S_ISCHR(node.st_mode)) {
        DescribeHolders(FindPortHolders(node.st_rdev), failure);
    }
}

}  // namespace marovel
