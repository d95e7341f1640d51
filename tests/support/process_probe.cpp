// Reads entries under /proc: the process's own, and a child's memory and CPU time.
#include "support/process_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

namespace marovel::test {
namespace {

// Reads errno on entry, so call it right after the failing call, before anything else can change
// the value.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The number after `key` in a status file ("Threads:", "VmRSS:").
long StatusField(std::string_view key, const std::string& path = "/proc/self/status") {
    std::ifstream status(path);
    if (!status) {
        ThrowErrno(path);
    }
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) {
            // stol skips the blanks after the key and stops at the unit: a rest of "   5120 kB"
            // gives 5120.
            return std::stol(line.substr(key.size()));
        }
    }
    throw std::runtime_error(path + " has no " + std::string(key));
}

double CpuClockMs(clockid_t clock) {
    timespec now;
    if (clock_gettime(clock, &now) != 0) {
        ThrowErrno("clock_gettime of a CPU-time clock");
    }
    // Seconds and nanoseconds both become milliseconds: 2 s and 500000000 ns give 2000 + 500 =
    // 2500.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

std::vector<std::string> DescriptorTargets() {
    const std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
    if (!dir) {
        ThrowErrno("opendir /proc/self/fd");
    }
    const int own = dirfd(dir.get());
    if (own < 0) {
        ThrowErrno("dirfd");
    }
    std::vector<std::string> targets;
    // readdir returns null both at the end and on an error. Clearing errno before each call lets
    // the check after the loop tell the two apart.
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(own)) {
            continue;
        }
        char target[4096];
        // The name is resolved relative to the open listing. readlinkat adds no terminating zero,
        // so the string is built from the returned length.
        const ssize_t length = readlinkat(own, name.c_str(), target, sizeof target);
        if (length < 0) {
            // Closed by another thread between the listing and the look.
            if (errno == ENOENT) {
                // The continue skips the reset at the loop's end; a leftover ENOENT would look
                // like a readdir failure once the listing ends.
                errno = 0;
                continue;
            }
            ThrowErrno("readlink /proc/self/fd/" + name);
        }
        targets.emplace_back(target, static_cast<size_t>(length));
        errno = 0;
    }
    if (errno != 0) {
        ThrowErrno("readdir /proc/self/fd");
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

// Whole strings are compared, so "/dev/pts/1" does not count a descriptor on "/dev/pts/10".
int DescriptorsOn(const std::vector<std::string>& targets, std::string_view path) {
    const std::string deleted = std::string(path) + " (deleted)";
    return static_cast<int>(std::count_if(
        targets.begin(), targets.end(), [&](const auto& t) { return t == path || t == deleted; }));
}

int ThreadCount() {
    return static_cast<int>(StatusField("Threads:"));
}

std::vector<int> ThreadIds() {
    const std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/task"));
    if (!dir) {
        ThrowErrno("opendir /proc/self/task");
    }
    std::vector<int> ids;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        // Skips "." and "..", on which stoi would throw.
        if (entry->d_name[0] != '.') {
            ids.push_back(std::stoi(entry->d_name));
        }
        errno = 0;
    }
    if (errno != 0) {
        ThrowErrno("readdir /proc/self/task");
    }
    // The numeric order is what std::includes in WaitForThreadsAmong relies on.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// `allowed` must be sorted ascending, as ThreadIds() returns it. With {10, 12} allowed, a process
// down to {10} passes, while {10, 15} keeps waiting for 15 to go. The threads are listed before
// the clock is read, so even a zero timeout looks once.
bool WaitForThreadsAmong(const std::vector<int>& allowed, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::vector<int> ids = ThreadIds();
        if (std::includes(allowed.begin(), allowed.end(), ids.begin(), ids.end())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long ResidentKiB() {
    return StatusField("VmRSS:");
}

// Throws when the process is gone, and also when it has exited but has not been waited for, since
// its status then has no VmRSS line.
long ResidentKiB(pid_t pid) {
    return StatusField("VmRSS:", "/proc/" + std::to_string(pid) + "/status");
}

double ProcessCpuMs() {
    return CpuClockMs(CLOCK_PROCESS_CPUTIME_ID);
}

double ProcessCpuMs(pid_t pid) {
    clockid_t clock;
    if (const int err = clock_getcpuclockid(pid, &clock); err != 0) {
        // clock_getcpuclockid returns its error number instead of setting errno, where ThrowErrno
        // looks for it.
        errno = err;
        ThrowErrno("clock_getcpuclockid " + std::to_string(pid));
    }
    return CpuClockMs(clock);
}

}  // namespace marovel::test
