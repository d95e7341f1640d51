// Holder scan under load: the look for other programs on a port, at each
// open, on a machine that runs many processes with many descriptors each (a
// workstation with a browser has tens of thousands of descriptors open).
//
// The benchmark makes the load itself: a crowd of forked processes that each
// hold descriptors of /dev/null and wait on a pipe. However the benchmark
// ends, that pipe closes with it and the crowd leaves (each child also dies
// with its parent); on a normal end every child is killed and reaped before
// the figures are printed.
//
// Figures, each repeated: FindPortHolders on a pseudo-terminal's slave that no
// other process holds, quiet and under the load; the same with one more
// process that holds the port without any lock, as a terminal program does,
// whose pid and name must come back; the link's check with its watch over
// the port's opens (port_holders_watch.h), the first one a full scan, the
// repeats with nobody else opening the port between them, and the one after
// the lockless holder came; SerialLink Open + Close under the load, the first
// and the later ones; and, on the quiet machine, marovel-cli read against the simulated hub beside
// a bare process start (/bin/true).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cli_child.h"
#include "hubsim/hub_simulator.h"
#include "link/link_failure.h"
#include "link/port_holders.h"
#include "link/port_holders_watch.h"
#include "link/serial_link.h"
#include "link/unique_fd.h"

namespace marovel::bench {
namespace {

constexpr const char* kHolderName = "term-holder";

// Closes every descriptor from 3 up but `a` and `b` (a < b).
void CloseAllBut(int a, int b) {
    const auto closeRange = [](int first, int last) {
        if (first <= last) {
            close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0);
        }
    };
    closeRange(3, a - 1);
    closeRange(a + 1, b - 1);
    close_range(static_cast<unsigned>(b + 1), ~0u, 0);
}

// A crowd member, in the child after fork: only calls that are safe there.
// It holds `descriptors` descriptors of /dev/null (its standard ones among
// them), then the port at `portPath` when one is given, says '+' (or '-' when
// something failed) on `ready`, and waits for the end of `lifeline`.
[[noreturn]] void BeCrowdMember(int lifeline, int ready, pid_t parent, long descriptors,
                                const char* portPath, const char* name) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(1);
    }
    CloseAllBut(std::min(lifeline, ready), std::max(lifeline, ready));
    const int null = open("/dev/null", O_RDWR);
    bool held = null >= 0 && dup2(null, 0) == 0 && dup2(null, 1) == 1 && dup2(null, 2) == 2;
    for (long count = null > 2 ? 4 : 3; held && count < descriptors; ++count) {
        held = dup(null) >= 0;
    }
    if (held && portPath != nullptr) {
        held = open(portPath, O_RDWR | O_NOCTTY) >= 0 && prctl(PR_SET_NAME, name) == 0;
    }
    const char answer = held ? '+' : '-';
    if (write(ready, &answer, 1) != 1 || close(ready) != 0 || !held) {
        _exit(1);
    }
    char byte;
    while (read(lifeline, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

class Crowd {
public:
    Crowd() = default;
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    ~Crowd() {
        m_lifeline.Reset();
        for (const pid_t pid : m_pids) {
            kill(pid, SIGKILL);  // not reaped yet, so the pid is still this child's
        }
        for (const pid_t pid : m_pids) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Forks `count` more members holding `descriptors` each (and the port at
    // `portPath`, under the name `name`, when given) and waits until they all
    // hold them. Empty when done, else why not; the members started so far
    // stay until the crowd goes.
    std::string Grow(long count, long descriptors, const char* portPath = nullptr,
                     const char* name = nullptr) {
        if (std::string why = AllowDescriptors(descriptors + 8); !why.empty()) {
            return why;
        }
        if (!m_lifeline.Valid()) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) {
                return std::string("pipe2: ") + std::strerror(errno);
            }
            m_lifelineRead = UniqueFd(ends[0]);
            m_lifeline = UniqueFd(ends[1]);
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return std::string("pipe2: ") + std::strerror(errno);
        }
        UniqueFd readyRead(ends[0]);
        UniqueFd readyWrite(ends[1]);
        const pid_t self = getpid();
        std::string why;
        long started = 0;
        for (; started < count; ++started) {
            const pid_t pid = fork();
            if (pid == 0) {
                BeCrowdMember(m_lifelineRead.Get(), readyWrite.Get(), self, descriptors, portPath,
                              name);
            }
            if (pid < 0) {
                why = std::string("fork after ") + std::to_string(started) +
                      " processes: " + std::strerror(errno);
                break;
            }
            m_pids.push_back(pid);
        }
        readyWrite.Reset();  // the members hold the only write ends left
        const long held = CountReady(readyRead.Get(), started);
        if (why.empty() && held != started) {
            why = std::to_string(started - held) + " of " + std::to_string(started) +
                  " processes could not hold their descriptors";
        }
        return why;
    }

    pid_t Newest() const { return m_pids.empty() ? -1 : m_pids.back(); }

private:
    static std::string AllowDescriptors(long needed) {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("getrlimit: ") + std::strerror(errno);
        }
        if (limit.rlim_cur >= static_cast<rlim_t>(needed)) {
            return {};
        }
        if (limit.rlim_max < static_cast<rlim_t>(needed)) {
            return "the descriptor limit (" + std::to_string(limit.rlim_max) + ") is below " +
                   std::to_string(needed);
        }
        limit.rlim_cur = static_cast<rlim_t>(needed);
        return setrlimit(RLIMIT_NOFILE, &limit) == 0
                   ? std::string()
                   : std::string("setrlimit: ") + std::strerror(errno);
    }

    // The members that said '+' before the pipe ended or 60 s passed.
    static long CountReady(int ready, long expected) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        long good = 0;
        long answers = 0;
        char buffer[512];
        while (answers < expected) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry{ready, POLLIN, 0};
            const int polled = poll(&entry, 1, static_cast<int>(std::max<int64_t>(left, 0)));
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled <= 0) {
                break;
            }
            const ssize_t got = read(ready, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            answers += got;
            good += std::count(buffer, buffer + got, '+');
        }
        return good;
    }

    UniqueFd m_lifeline;  // its end is the crowd's signal to leave
    UniqueFd m_lifelineRead;
    std::vector<pid_t> m_pids;
};

struct Pty {
    UniqueFd master;
    UniqueFd slave;  // the device's end holds one too, so that the port never hangs up
    std::string path;
    dev_t device = 0;
};

std::string MakePty(Pty& pty) {
    pty.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char path[128];
    if (!pty.master.Valid() || grantpt(pty.master.Get()) != 0 || unlockpt(pty.master.Get()) != 0 ||
        ptsname_r(pty.master.Get(), path, sizeof path) != 0) {
        return std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    }
    pty.path = path;
    pty.slave = UniqueFd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    struct stat node {};
    if (!pty.slave.Valid() || fstat(pty.slave.Get(), &node) != 0) {
        return "cannot open " + pty.path + ": " + std::strerror(errno);
    }
    pty.device = node.st_rdev;
    return {};
}

std::string Describe(const PortHolders& holders) {
    std::string text = holders.someHidden ? "hidden" : "";
    for (const PortHolder& holder : holders.processes) {
        text += (text.empty() ? "" : ", ") + std::to_string(holder.pid) + " " + holder.name;
    }
    return text.empty() ? "nobody" : text;
}

// Times `runs` scans of `device`; empty when each found `expected`, else
// what one found instead.
std::string TimeScans(dev_t device, long runs, const std::string& expected,
                      std::vector<double>& ms) {
    for (long i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        const PortHolders holders = FindPortHolders(device);
        ms.push_back(MsBetween(start, Clock::now()));
        if (const std::string found = Describe(holders); found != expected) {
            return "found " + found + ", not " + expected;
        }
    }
    return {};
}

// Times one check of `watch` on the port at `path`, which this process
// opens first, as the link does; empty when it found `expected`.
std::string TimeWatchCheck(PortHolderWatch& watch, const std::string& path,
                           const std::string& expected, std::vector<double>& ms) {
    const UniqueFd port(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!port.Valid() || fstat(port.Get(), &opened) != 0) {
        return path + ": " + std::strerror(errno);
    }
    const Clock::time_point start = Clock::now();
    const PortHolders holders = watch.Check(port.Get(), opened);
    ms.push_back(MsBetween(start, Clock::now()));
    if (const std::string found = Describe(holders); found != expected) {
        return "found " + found + ", not " + expected;
    }
    return {};
}

void PrintRow(const char* what, const std::vector<double>& ms) {
    std::printf("  %-46s median %8.3f ms   p90 %8.3f ms   min %8.3f ms   max %8.3f ms\n", what,
                Median(ms), Percentile(ms, 90), Minimum(ms), Maximum(ms));
}

struct QuietFigures {
    std::vector<double> scans;
    std::vector<double> trueWall, trueCpu, versionWall, readWall, readCpu;
};

std::string MeasureQuiet(long runs, long cliRuns, QuietFigures& figures) {
    hubsim::Behaviour always;
    always.alwaysConfigurable = true;
    std::string error;
    const auto hub = hubsim::HubSimulator::Start(always, &error);
    if (!hub) {
        return error;
    }
    struct stat node {};
    if (stat(hub->SlavePath().c_str(), &node) != 0) {
        return hub->SlavePath() + ": " + std::strerror(errno);
    }
    if (std::string why = TimeScans(node.st_rdev, runs, "nobody", figures.scans); !why.empty()) {
        return "quiet scan " + why;
    }
    for (long i = -3; i < cliRuns; ++i) {  // three runs warm the caches first
        const CliChild bare = RunProgram("/bin/true", {});
        const CliChild version = RunCli({"--version"});
        const CliChild read = RunCli({"read", "--port", hub->SlavePath()});
        if (bare.exitCode != 0 || version.exitCode != 0 || read.exitCode != 0) {
            return "run " + std::to_string(i) + ": /bin/true exit " +
                   std::to_string(bare.exitCode) + " " + bare.failure +
                   ", marovel-cli --version exit " + std::to_string(version.exitCode) + " " +
                   version.failure + ", marovel-cli read exit " + std::to_string(read.exitCode) +
                   " " + read.failure;
        }
        if (i >= 0) {
            figures.trueWall.push_back(bare.wallMs);
            figures.trueCpu.push_back(bare.cpuMs);
            figures.versionWall.push_back(version.wallMs);
            figures.readWall.push_back(read.wallMs);
            figures.readCpu.push_back(read.cpuMs);
        }
    }
    return {};
}

int Run(int argc, char** argv) {
    const long processes = OptionValue(argc, argv, "--processes", 1000);
    const long descriptors = OptionValue(argc, argv, "--descriptors", 100);
    const long runs = OptionValue(argc, argv, "--runs", 20);
    const long cliRuns = OptionValue(argc, argv, "--cli-runs", 30);
    if (processes <= 0 || descriptors < 4 || runs <= 0 || cliRuns <= 0) {
        std::fprintf(stderr,
                     "port_holder_load: --processes, --runs and --cli-runs must be positive, "
                     "--descriptors at least 4\n");
        return 1;
    }
    PrintHeader("Holder scan under load: the look for other programs on a port, busy machine",
                "FindPortHolders on a pseudo-terminal's slave, wall-clock per call: quiet; with "
                "a crowd of forked processes each holding descriptors of /dev/null; with one "
                "more that holds the port without a lock (its pid and name must be found). "
                "The link's check with its watch over the port's opens: the first (a full "
                "scan), repeats with no other process opening the port, the one after the "
                "holder came. SerialLink Open + Close under the crowd. marovel-cli read "
                "against the simulated hub on the quiet machine, beside /bin/true and "
                "marovel-cli --version (posix_spawn to wait4).");
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "port_holder_load: %s; no figures\n", why.c_str());
        return 1;
    };

    const ProcessCount quiet = CountProcesses();
    QuietFigures quietFigures;
    if (std::string why = MeasureQuiet(runs, cliRuns, quietFigures); !why.empty()) {
        return fail(why);
    }

    Crowd crowd;
    if (std::string why = crowd.Grow(processes, descriptors); !why.empty()) {
        return fail(why);
    }
    const ProcessCount loaded = CountProcesses();
    Pty pty;
    if (std::string why = MakePty(pty); !why.empty()) {
        return fail(why);
    }
    // The first look after the crowd came meets procfs entries never looked
    // up before; the machine's own processes have had theirs for long.
    const Clock::time_point firstStart = Clock::now();
    const std::string firstFound = Describe(FindPortHolders(pty.device));
    const double firstMs = MsBetween(firstStart, Clock::now());
    if (firstFound != "nobody") {
        return fail("first loaded scan found " + firstFound);
    }
    std::vector<double> loadedScans;
    if (std::string why = TimeScans(pty.device, runs, "nobody", loadedScans); !why.empty()) {
        return fail("loaded scan " + why);
    }
    // The link's check: the first scans; the repeats, with no other process
    // opening the port, only read the watch's queue.
    PortHolderWatch watch;
    std::vector<double> watchFirst;
    std::vector<double> watchRepeats;
    if (std::string why = TimeWatchCheck(watch, pty.path, "nobody", watchFirst); !why.empty()) {
        return fail("first watch check " + why);
    }
    // Without fanotify for this process and port every check scans; the
    // figures then say so.
    const bool watching = watch.Watching();
    for (long i = 0; i < runs; ++i) {
        if (std::string why = TimeWatchCheck(watch, pty.path, "nobody", watchRepeats);
            !why.empty()) {
            return fail("repeat watch check " + why);
        }
    }
    if (watching && watch.FullScans() != 1) {
        return fail("the repeat checks scanned " + std::to_string(watch.FullScans() - 1) +
                    " times");
    }
    std::vector<double> opens;
    const LinkSettings settings = HubLinkSettings({});
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    for (long i = 0; i <= runs; ++i) {
        const Clock::time_point start = Clock::now();
        const bool opened = link->Open(settings, pty.path);
        link->Close();
        opens.push_back(MsBetween(start, Clock::now()));
        if (!opened) {
            return fail("the link did not open: " +
                        LinkFailureText(link->LastFailure(), TextLanguage::kEnglish));
        }
    }
    const double firstOpenMs = opens.front();
    opens.erase(opens.begin());
    if (std::string why = crowd.Grow(1, descriptors, pty.path.c_str(), kHolderName); !why.empty()) {
        return fail("the holder: " + why);
    }
    const std::string holder = std::to_string(crowd.Newest()) + " " + kHolderName;
    std::vector<double> busyScans;
    if (std::string why = TimeScans(pty.device, runs, holder, busyScans); !why.empty()) {
        return fail("busy scan " + why);
    }
    // The holder's open is in the watch's queue: the next check scans, and
    // must name it as the scan does; so must the link.
    std::vector<double> watchAfterHolder;
    if (std::string why = TimeWatchCheck(watch, pty.path, holder, watchAfterHolder); !why.empty()) {
        return fail("watch check after the holder came " + why);
    }
    if (watch.FullScans() != (watching ? 2 : runs + 2)) {
        return fail("the check after the holder came did not scan");
    }
    if (link->Open(settings, pty.path)) {
        link->Close();
        return fail("the link opened a port the holder has open");
    }
    const LinkFailure& refused = link->LastFailure();
    if (refused.stage != LinkFailureStage::kBusy || refused.holderPid != crowd.Newest() ||
        refused.holderName != kHolderName) {
        return fail("the link's refusal: " + LinkFailureText(refused, TextLanguage::kEnglish));
    }

    std::printf("quiet machine: %ld processes with %ld descriptors\n", quiet.processes,
                quiet.descriptors);
    PrintRow("FindPortHolders, nobody else", quietFigures.scans);
    PrintRow("/bin/true (wall)", quietFigures.trueWall);
    PrintRow("/bin/true (CPU, user + system)", quietFigures.trueCpu);
    PrintRow("marovel-cli --version (wall)", quietFigures.versionWall);
    PrintRow("marovel-cli read (wall)", quietFigures.readWall);
    PrintRow("marovel-cli read (CPU, user + system)", quietFigures.readCpu);
    std::printf("\nloaded: %ld processes with %ld descriptors (%ld forked, %ld each)\n",
                loaded.processes, loaded.descriptors, processes, descriptors);
    std::printf("  %-46s %8.3f ms\n", "FindPortHolders, first look", firstMs);
    PrintRow("FindPortHolders, nobody else", loadedScans);
    PrintRow("FindPortHolders, one lockless holder", busyScans);
    std::printf("  %-46s %8.3f ms\n", "watch check, first (full scan)", watchFirst.front());
    PrintRow(watching ? "watch check, repeat, nobody else opened"
                      : "watch check, repeat (no watch here: full scans)",
             watchRepeats);
    std::printf("  %-46s %8.3f ms\n", "watch check after the lockless holder came",
                watchAfterHolder.front());
    std::printf("  %-46s %8.3f ms\n", "SerialLink Open + Close, first", firstOpenMs);
    PrintRow("SerialLink Open + Close, later", opens);
    std::printf("  holder found: %s, by the scan, the watch check and the link\n", holder.c_str());
    std::printf(
        "\nRESULT port_holder_load: scan %.3f ms (median of %ld) over %ld processes and %ld "
        "descriptors, %.3f ms with a lockless holder found by pid and name, first %.3f ms; "
        "watch check first %.3f ms, repeat %.4f ms (median of %ld, p90 %.4f), after the "
        "holder came %.3f ms; link open + close first %.3f ms, later %.3f ms; quiet scan "
        "%.3f ms; marovel-cli read %.2f ms wall (%.2f ms CPU) = %.2fx /bin/true (%.2f ms), "
        "--version %.2f ms\n",
        Median(loadedScans), runs, loaded.processes, loaded.descriptors, Median(busyScans), firstMs,
        watchFirst.front(), Median(watchRepeats), runs, Percentile(watchRepeats, 90),
        watchAfterHolder.front(), firstOpenMs, Median(opens), Median(quietFigures.scans),
        Median(quietFigures.readWall), Median(quietFigures.readCpu),
        Median(quietFigures.readWall) / Median(quietFigures.trueWall),
        Median(quietFigures.trueWall), Median(quietFigures.versionWall));
    PrintFooter("port_holder_load", argc, argv);
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
