/*
 * Shared helpers for the benchmark programs, grouped around one run: options are read from argv,
 * samples are reduced to order statistics, and a header and footer bracket the figures with the
 * machine's load. The functions keep no state of their own; what outlasts a call is the
 * environment variable set for Qt, the text sent to stdout and, when a program is rerun under
 * xvfb-run, the replaced process itself. Missing input gives a plain value instead of an error: 0
 * for no samples, the fallback for an absent option, zero counts when /proc cannot be opened.
 */
#include "bench_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace marovel::bench {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return Ms(to - from);
}

double Median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // An even count has no middle sample, so the two around the middle are averaged: 1, 2, 3, 4
    // gives 2.5, while 1, 2, 3 gives 2.
    return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
    // The rank counts from 1, so one is taken off for the index: p = 50 over 5 samples gives 2.5,
    // rounded up to rank 3, index 2. The clamp matters at p = 0, where rank 0 would otherwise wrap
    // around to a huge index.
    const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, double(samples.size()))) - 1;
    return samples[index];
}

double Minimum(const std::vector<double>& samples) {
    return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end());
}

double Maximum(const std::vector<double>& samples) {
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

std::string MachineLoad() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    double five = 0;
    double fifteen = 0;
    std::ostringstream text;
    text << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs, load average ";
    // A file that did not open fails this extraction too, so one branch covers both a missing and
    // a malformed /proc/loadavg.
    if (file >> one >> five >> fifteen) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%.2f %.2f %.2f", one, five, fifteen);
        text << numbers << " (1, 5, 15 min)";
    } else {
        text << "unknown (/proc/loadavg unreadable)";
    }
    return text.str();
}

void PrintHeader(const char* title, const char* method) {
    std::printf("== %s ==\n", title);
    std::printf("machine before: %s\n", MachineLoad().c_str());
    std::printf("method: %s\n\n", method);
    // Flushed so that the header is out before a long measurement starts, even when stdout is a
    // pipe or a file and therefore fully buffered.
    std::fflush(stdout);
}

void PrintFooter(const char* name, int argc, char** argv, const char* environment) {
    std::printf("\nmachine after: %s\n", MachineLoad().c_str());
    std::string command = environment;
    if (!command.empty()) {
        command += ' ';
    }
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            command += ' ';
        }
        command += argv[i];
    }
    std::printf("reproduce: %s\n", command.c_str());
    std::printf("       or: scripts/bench.sh %s   (builds build-bench/ first)\n\n", name);
    std::fflush(stdout);
}

void UseOffscreenUnlessSet() {
    // Qt reads this variable when the application object is constructed, so the call has to come
    // before that. With overwrite at 0, a value the caller has set stays.
    if (setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0) != 0) {
        std::perror("setenv QT_QPA_PLATFORM");
    }
}

std::string QtPlatformEnvironment() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // getenv returns null for an unset variable, and a std::string must not be built from null. A
    // variable set to nothing still yields the name and the equals sign.
    return platform == nullptr ? std::string() : std::string("QT_QPA_PLATFORM=") + platform;
}

int RerunUnderXvfb(const char* name, int argc, char** argv) {
    std::vector<char*> args;
    // execvp takes pointers to non-const char, hence writable arrays in place of string literals.
    char xvfbRun[] = "xvfb-run";
    char automatic[] = "-a";
    char serverFlag[] = "-s";
    // One argument despite its spaces: xvfb-run takes the whole server option string as the value
    // of -s.
    char screen[] = "-screen 0 1280x800x24";
    args.push_back(xvfbRun);
    args.push_back(automatic);
    args.push_back(serverFlag);
    args.push_back(screen);
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    // A successful execvp discards this process's memory, unflushed stdio buffers included, so
    // pending output has to go out first.
    std::fflush(stdout);
    execvp(xvfbRun, args.data());
    std::fprintf(stderr, "%s: no display, and cannot run xvfb-run (Debian: xvfb xauth): %s\n", name,
                 std::strerror(errno));
    return 1;
}

ProcessCount CountProcesses() {
    ProcessCount count;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return count;
    }
    while (const dirent* entry = readdir(proc)) {
        // Process directories in /proc are named by their number; a leading digit tells them from
        // entries such as self, meminfo and the dot entries.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        ++count.processes;
        DIR* fds = opendir((std::string("/proc/") + entry->d_name + "/fd").c_str());
        // The process is already counted by now. One that has just exited, or whose descriptors
        // this user may not list, adds nothing to the descriptor count.
        if (fds == nullptr) {
            continue;
        }
        while (const dirent* fd = readdir(fds)) {
            // Skips the . and .. entries, adding 1 for each real descriptor. This process's own
            // share includes the two directory streams open here.
            count.descriptors += fd->d_name[0] != '.';
        }
        closedir(fds);
    }
    closedir(proc);
    return count;
}

long OptionValue(int argc, char** argv, const char* name, long fallback) {
    // Stopping one short of the end guarantees a value after the name; a name given as the last
    // argument is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            char* end = nullptr;
            const long value = std::strtol(argv[i + 1], &end, 10);
            // The whole text must be a number: the first test rejects text with no digits, the
            // second a tail, as in 12x.
            if (end != argv[i + 1] && *end == '\0') {
                return value;
            }
            std::fprintf(stderr, "%s wants a number, not \"%s\"; using %ld\n", name, argv[i + 1],
                         fallback);
        }
    }
    return fallback;
}

std::string OptionText(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return fallback;
}

}  // namespace marovel::bench
