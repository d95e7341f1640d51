// The holder scan on Linux, over procfs.
//
// Each process's descriptors are stat()ed through /proc/PID/fd, which gives
// the device of what each one has open whatever path it was opened by, and
// whether or not it took a lock. A pseudo-terminal's master is /dev/ptmx (5:2) for every pair;
// which pair it serves is the "tty-index" line of /proc/PID/fdinfo/N, and a slave's index is its
// minor number. A process that ends during the scan simply drops out.
//
// Under hidepid=invisible (2) or ptraceable (4) other users' processes are
// missing from the listing rather than refusing to be read, so the mount's
// options tell whether any were hidden; under noaccess (1) and for other
// users' processes without hidepid, their fd folders refuse to open.
//
// The cost is the kernel's, per descriptor: listing a process's fd folder
// and following each link (about 0.7 and 2 us each on a small virtual
// machine). Nothing cheaper tells who has a tty open: the kernel exposes no
// open count, and a terminal program takes no lock. So every descriptor that
// may be read is looked at once, with nothing allocated per process or per
// descriptor, and on a large machine the processes are shared out, a few at
// a time, among one worker per core.
#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "link/port_holders.h"
#include "link/unique_fd.h"

namespace marovel {
namespace {

const dev_t kPtyMaster = makedev(TTYAUX_MAJOR, 2);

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
std::string ReadSmallFile(int dir, const char* path, size_t limit) {
    const UniqueFd file(openat(dir, path, O_RDONLY | O_CLOEXEC));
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
std::optional<long> MasterIndex(int procDir, const char* fdinfoPath) {
    const std::string info = ReadSmallFile(procDir, fdinfoPath, 4096);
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

// A process's descriptor list is read with getdents64 into the worker's own
// buffer; this many bytes hold a few hundred entries per call.
constexpr size_t kListingBytes = 32 * 1024;

// What one worker needs of the scan, shared read-only by all of them.
struct ScanTarget {
    int procDir = -1;
    dev_t device = 0;
    std::optional<long> ptyIndex;
};

enum class Finding { kNothing, kHolder, kHidden };

// Reads a folder's entries in batches, calling onEntry(name) for each;
// false when the listing failed (errno tells why).
template <typename OnEntry>
bool ForEachEntry(int dir, std::vector<char>& buffer, OnEntry&& onEntry) {
    for (;;) {
        const ssize_t got = getdents64(dir, buffer.data(), buffer.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.') {
                onEntry(entry->d_name);
            }
        }
    }
}

// "PID/fd" and the like, without allocating.
struct ProcPath {
    char text[64];
};

ProcPath PathOf(long pid, const char* rest, const char* tail = "") {
    ProcPath path;
    std::snprintf(path.text, sizeof path.text, "%ld/%.16s%.20s", pid, rest, tail);
    return path;
}

// Whether `pid` holds the device (and not, for a pseudo-terminal, its master
// too). Every descriptor is stat()ed through its /proc link, which gives the
// device of what it has open whatever path or lock it was opened with.
Finding InspectProcess(const ScanTarget& target, long pid, std::vector<char>& buffer) {
    const UniqueFd fdDir(
        openat(target.procDir, PathOf(pid, "fd").text, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fdDir.Valid()) {
        // ENOENT: the process has ended (or is a zombie). Anything else
        // (EACCES, or no descriptor left) leaves it unknown.
        return errno == ENOENT ? Finding::kNothing : Finding::kHidden;
    }
    bool holdsDevice = false;
    bool holdsMaster = false;
    const bool listed = ForEachEntry(fdDir.Get(), buffer, [&](const char* name) {
        struct stat opened;
        if (fstatat(fdDir.Get(), name, &opened, 0) != 0 || !S_ISCHR(opened.st_mode)) {
            return;  // closed meanwhile, or nothing of a port's kind
        }
        if (opened.st_rdev == target.device) {
            holdsDevice = true;
        } else if (target.ptyIndex && opened.st_rdev == kPtyMaster && !holdsMaster) {
            holdsMaster =
                MasterIndex(target.procDir, PathOf(pid, "fdinfo/", name).text) == target.ptyIndex;
        }
    });
    if (!listed && errno != ENOENT) {
        return Finding::kHidden;
    }
    return holdsDevice && !holdsMaster ? Finding::kHolder : Finding::kNothing;
}

// What the workers found together.
struct ScanResult {
    std::mutex mutex;
    std::vector<long> holders;
    bool someHidden = false;
};

// One worker: takes the next few pids until none are left.
void ScanWorker(const ScanTarget& target, const std::vector<long>& pids, std::atomic<size_t>& next,
                ScanResult& result) noexcept {
    constexpr size_t kBatch = 8;
    std::vector<long> holders;
    bool hidden = false;
    try {
        std::vector<char> buffer(kListingBytes);
        for (size_t first = next.fetch_add(kBatch); first < pids.size();
             first = next.fetch_add(kBatch)) {
            const size_t end = std::min(first + kBatch, pids.size());
            for (size_t i = first; i < end; ++i) {
                switch (InspectProcess(target, pids[i], buffer)) {
                    case Finding::kHolder:
                        holders.push_back(pids[i]);
                        break;
                    case Finding::kHidden:
                        hidden = true;
                        break;
                    case Finding::kNothing:
                        break;
                }
            }
        }
        const std::lock_guard lock(result.mutex);
        result.holders.insert(result.holders.end(), holders.begin(), holders.end());
        result.someHidden = result.someHidden || hidden;
        return;
    } catch (const std::bad_alloc&) {
    }
    const std::lock_guard lock(result.mutex);
    result.someHidden = true;  // what this worker took or found is as good as unread
}

// One worker per core the process may run on, and one more for each this
// many processes: a quiet desktop's hundred or so take about a millisecond,
// of which a second thread would win little on a busy core.
constexpr size_t kProcessesPerWorker = 128;

size_t WorkerCount(size_t processes) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const size_t cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                             ? static_cast<size_t>(CPU_COUNT(&cpus))
                             : std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(processes / kProcessesPerWorker, 1, std::max<size_t>(cores, 1));
}

std::string ProcessName(int procDir, long pid) {
    std::string name = ReadSmallFile(procDir, PathOf(pid, "comm").text, 64);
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
    const UniqueFd procDir(open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<char> buffer(kListingBytes);
    std::vector<long> pids;
    const long self = static_cast<long>(getpid());
    if (!procDir.Valid() || !ForEachEntry(procDir.Get(), buffer, [&](const char* name) {
            if (const std::optional<long> pid = ParseNumber(name); pid && *pid != self) {
                pids.push_back(*pid);
            }
        })) {
        result.someHidden = true;
        return result;
    }
    const ScanTarget target{procDir.Get(), device, PtyIndex(device)};
    std::atomic<size_t> next = 0;
    ScanResult found;
    {
        const size_t workers = WorkerCount(pids.size());
        std::vector<std::jthread> helpers;
        helpers.reserve(workers - 1);
        for (size_t i = 1; i < workers; ++i) {
            try {
                helpers.emplace_back([&] { ScanWorker(target, pids, next, found); });
            } catch (const std::system_error&) {
                break;  // no thread to be had: the workers there are share the rest
            }
        }
        ScanWorker(target, pids, next, found);
    }  // the helpers are joined here
    std::sort(found.holders.begin(), found.holders.end());
    for (const long pid : found.holders) {
        result.processes.push_back({pid, ProcessName(procDir.Get(), pid)});
    }
    result.someHidden = found.someHidden || MountHidesProcesses(procRoot);
    return result;
}

}  // namespace marovel
