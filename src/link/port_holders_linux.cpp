// The holder scan on Linux, over procfs.
//
// Each process's descriptors are stat()ed through /proc/PID/fd, which gives
// the device of what each one has open whatever path it was opened by. A
// pseudo-terminal's master is /dev/ptmx (5:2) for every pair; which pair it
// serves is the "tty-index" line of /proc/PID/fdinfo/N, and a slave's index is
// its minor number. A process that ends during the scan simply drops out.
//
// Under hidepid=invisible (2) or ptraceable (4) other users' processes are
// missing from the listing rather than refusing to be read, so the mount's
// options tell whether any were hidden; under noaccess (1) and for other
// users' processes without hidepid, their fd folders refuse to open.
#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "link/port_holders.h"
#include "link/unique_fd.h"

namespace marovel {
namespace {

const dev_t kPtyMaster = makedev(TTYAUX_MAJOR, 2);

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// The pair number of a pseudo-terminal slave; nullopt for any other device.
std::optional<long> PtyIndex(dev_t device) {
    const unsigned int deviceMajor = major(device);
    if (deviceMajor < UNIX98_PTY_SLAVE_MAJOR ||
        deviceMajor >= UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) {
        return std::nullopt;
    }
    return static_cast<long>(deviceMajor - UNIX98_PTY_SLAVE_MAJOR) * 256 +
           static_cast<long>(minor(device));
}

std::optional<long> ParseNumber(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Up to `limit` bytes of a small file under `dir`; empty when unreadable.
std::string ReadSmallFile(int dir, const std::string& path, size_t limit) {
    const UniqueFd file(openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return {};
    }
    std::string text(limit, '\0');
    ssize_t got;
    do {
        got = read(file.Get(), text.data(), limit);
    } while (got < 0 && errno == EINTR);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// The "tty-index" of a master descriptor's fdinfo; nullopt when absent.
std::optional<long> MasterIndex(int procDir, const std::string& pid, const char* fd) {
    const std::string info = ReadSmallFile(procDir, pid + "/fdinfo/" + fd, 4096);
    constexpr std::string_view kKey = "tty-index:";
    const size_t at = info.find(kKey);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const size_t start = info.find_first_not_of(" \t", at + kKey.size());
    const size_t end = info.find('\n', at);
    if (start == std::string::npos || start >= end) {
        return std::nullopt;
    }
    return ParseNumber(std::string_view(info).substr(start, end - start));
}

struct ProcessView {
    bool holdsDevice = false;
    bool holdsMaster = false;  // of the same pseudo-terminal
    bool readable = true;
};

ProcessView InspectProcess(int procDir, const std::string& pid, dev_t device,
                           std::optional<long> ptyIndex) {
    ProcessView view;
    const int fdDir = openat(procDir, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) {
        // ENOENT: the process has ended (or is a zombie). Anything else
        // (EACCES, or no descriptor left) leaves it unknown.
        view.readable = errno == ENOENT;
        return view;
    }
    const DirStream fds(fdopendir(fdDir));
    if (!fds) {
        close(fdDir);
        view.readable = false;
        return view;
    }
    while (const dirent* entry = readdir(fds.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        struct stat target;
        if (fstatat(fdDir, entry->d_name, &target, 0) != 0 || !S_ISCHR(target.st_mode)) {
            continue;  // closed meanwhile, or nothing of a port's kind
        }
        if (target.st_rdev == device) {
            view.holdsDevice = true;
        } else if (ptyIndex && target.st_rdev == kPtyMaster &&
                   MasterIndex(procDir, pid, entry->d_name) == ptyIndex) {
            view.holdsMaster = true;
        }
    }
    return view;
}

std::string ProcessName(int procDir, const std::string& pid) {
    std::string name = ReadSmallFile(procDir, pid + "/comm", 64);
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name.empty() ? "?" : name;
}

bool InGroup(gid_t group) {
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

// Whether the procfs at procRoot leaves other users' processes out of its
// listing for this process, from the mount's options in /proc/self/mountinfo.
bool MountHidesProcesses(const std::string& procRoot) {
    if (geteuid() == 0) {
        return false;
    }
    struct stat root;
    if (stat(procRoot.c_str(), &root) != 0) {
        return true;
    }
    const std::string device =
        std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    std::string options;  // of the last mount of that device: the one on top
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor;
        if (!(fields >> id >> parent >> majorMinor) || majorMinor != device) {
            continue;
        }
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        tail >> type >> source >> options;
    }
    bool hides = false;
    std::optional<long> exemptGroup;
    std::istringstream list(options);
    for (std::string option; std::getline(list, option, ',');) {
        if (option.starts_with("hidepid=")) {
            const std::string value = option.substr(8);
            hides = value == "2" || value == "invisible" || value == "4" || value == "ptraceable";
        } else if (option.starts_with("gid=")) {
            exemptGroup = ParseNumber(std::string_view(option).substr(4));
        }
    }
    return hides && !(exemptGroup && InGroup(static_cast<gid_t>(*exemptGroup)));
}

}  // namespace

PortHolders FindPortHolders(dev_t device, const std::string& procRoot) {
    PortHolders result;
    const DirStream listing(opendir(procRoot.c_str()));
    if (!listing) {
        result.someHidden = true;
        return result;
    }
    // openat() through the listing's descriptor leaves its position alone.
    const int procDir = dirfd(listing.get());
    const std::optional<long> ptyIndex = PtyIndex(device);
    const long self = static_cast<long>(getpid());
    while (const dirent* entry = readdir(listing.get())) {
        const std::optional<long> pid = ParseNumber(entry->d_name);
        if (!pid || *pid == self) {
            continue;
        }
        const std::string name = entry->d_name;
        const ProcessView view = InspectProcess(procDir, name, device, ptyIndex);
        if (!view.readable) {
            result.someHidden = true;
        } else if (view.holdsDevice && !view.holdsMaster) {
            result.processes.push_back({*pid, ProcessName(procDir, name)});
        }
    }
    if (MountHidesProcesses(procRoot)) {
        result.someHidden = true;
    }
    std::sort(result.processes.begin(), result.processes.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return result;
}

}  // namespace marovel
