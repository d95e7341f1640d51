// Start-up and memory: the real program against a bare Qt dialog, launched
// and watched the same way.
//
// Each run launches one program on the X server and times from just before
// the launch to the moment the server reports its main window mapped: this
// process selects SubstructureNotify on the root window and takes the first
// MapNotify of a managed (not override-redirect) window whose _NET_WM_PID is
// the child's. Nothing is added to either program. Once the child has gone
// quiet (under 0.5 ms of CPU in 100 ms, at most 3 s after the map), its
// resident memory is read from /proc/<pid>/status (VmRSS) and
// /proc/<pid>/smaps_rollup (Pss); then it is ended with SIGTERM. The two
// programs alternate, after one warm-up launch each that is not counted, so
// that both see the same caches and the same load.
//
// The program always runs itself again under xvfb-run first, so that the
// figures come from a bare X server with no window manager (a window manager
// would map the window into its own frame, out of this watcher's sight).
//
//   startup_memory [--runs N] [--program PATH] [--bare PATH]
// --program and --bare replace the two programs, to compare a build of the
// program with another.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"

extern char** environ;

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kMapTimeout{20000};
constexpr milliseconds kQuietSlice{100};
constexpr double kQuietCpuMs = 0.5;
constexpr milliseconds kQuietLimit{3000};

// Watches the X server for top-level windows being mapped.
class MapWatcher {
public:
    ~MapWatcher() {
        if (m_connection != nullptr) {
            xcb_disconnect(m_connection);
        }
    }

    bool Connect(std::string& error) {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection) != 0) {
            error = "cannot connect to the X server";
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            error = "the X server has no such screen";
            return false;
        }
        const xcb_window_t root = screens.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* failed = xcb_request_check(
            m_connection,
            xcb_change_window_attributes_checked(m_connection, root, XCB_CW_EVENT_MASK, &mask));
        if (failed != nullptr) {
            std::free(failed);
            error = "cannot watch the root window";
            return false;
        }
        const char* name = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        if (atom == nullptr) {
            error = "cannot look up _NET_WM_PID";
            return false;
        }
        m_pidAtom = atom->atom;
        std::free(atom);
        return true;
    }

    void DropPending() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            std::free(event);
        }
    }

    // The time at which the server reported a window of pid mapped; nothing
    // when it did not within the timeout or the child stopped first.
    std::optional<Clock::time_point> WaitForMap(pid_t pid, milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        Clock::time_point wokeAt = Clock::now();
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event,
                                                                                       &std::free);
                if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) {
                    continue;
                }
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (map->override_redirect == 0 && PidOf(map->window) == pid) {
                    return wokeAt;
                }
            }
            if (xcb_connection_has_error(m_connection) != 0 || Clock::now() > deadline) {
                return std::nullopt;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::fprintf(stderr, "startup_memory: child %d ended before showing a window\n",
                             pid);
                return std::nullopt;
            }
            pollfd entry{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(kQuietSlice.count())) < 0 && errno != EINTR) {
                std::perror("startup_memory: poll on the X connection");
                return std::nullopt;
            }
            wokeAt = Clock::now();
        }
    }

private:
    pid_t PidOf(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (reply == nullptr) {
            return -1;
        }
        pid_t pid = -1;
        if (reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
            pid = static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
        }
        std::free(reply);
        return pid;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

// CPU time of all the process's threads so far, in milliseconds.
double ProcessCpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return -1;
    }
    uint64_t ns = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream file(tasks + "/" + entry->d_name + "/schedstat");
        uint64_t threadNs = 0;
        if (file >> threadNs) {
            ns += threadNs;
        }
    }
    closedir(dir);
    return static_cast<double>(ns) / 1e6;
}

// A "Name:   1234 kB" field of a /proc file, in MiB; -1 when missing.
double FieldMiB(const std::string& path, const char* name) {
    std::ifstream file(path);
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(file, line)) {
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
            return static_cast<double>(std::strtoull(line.c_str() + length + 1, nullptr, 10)) /
                   1024.0;
        }
    }
    return -1;
}

struct Launched {
    double startupMs = 0;
    double cpuUntilShownMs = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    double rssAtMapMiB = 0;
};

void EndChild(pid_t pid) {
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) {
        std::perror("startup_memory: kill");
    }
    const Clock::time_point deadline = Clock::now() + milliseconds(3000);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return;
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

std::optional<Launched> Launch(MapWatcher& watcher, const std::string& program) {
    watcher.DropPending();
    std::vector<char*> args = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const Clock::time_point launchedAt = Clock::now();
    const int failed = posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
    if (failed != 0) {
        std::fprintf(stderr, "startup_memory: cannot launch %s: %s\n", program.c_str(),
                     std::strerror(failed));
        return std::nullopt;
    }
    const std::optional<Clock::time_point> shownAt = watcher.WaitForMap(pid, kMapTimeout);
    if (!shownAt) {
        std::fprintf(stderr, "startup_memory: %s showed no window\n", program.c_str());
        EndChild(pid);
        return std::nullopt;
    }
    Launched run;
    run.startupMs = MsBetween(launchedAt, *shownAt);
    run.cpuUntilShownMs = ProcessCpuMs(pid);
    const std::string proc = "/proc/" + std::to_string(pid);
    run.rssAtMapMiB = FieldMiB(proc + "/status", "VmRSS");
    // Let it paint and go quiet before its memory counts as "once shown".
    const Clock::time_point quietLimit = Clock::now() + kQuietLimit;
    double cpu = ProcessCpuMs(pid);
    while (Clock::now() < quietLimit) {
        std::this_thread::sleep_for(kQuietSlice);
        const double now = ProcessCpuMs(pid);
        if (now - cpu < kQuietCpuMs) {
            break;
        }
        cpu = now;
    }
    run.rssMiB = FieldMiB(proc + "/status", "VmRSS");
    run.pssMiB = FieldMiB(proc + "/smaps_rollup", "Pss");
    EndChild(pid);
    if (run.rssMiB < 0 || run.pssMiB < 0 || run.cpuUntilShownMs < 0) {
        std::fprintf(stderr, "startup_memory: cannot read the memory of %s\n", program.c_str());
        return std::nullopt;
    }
    return run;
}

struct Series {
    const char* name;
    std::string path;
    std::vector<Launched> runs;

    std::vector<double> Field(double Launched::*field) const {
        std::vector<double> values;
        for (const Launched& run : runs) {
            values.push_back(run.*field);
        }
        return values;
    }
};

void PrintSeries(const Series& series) {
    const auto row = [&](const char* what, double Launched::*field, const char* unit) {
        const std::vector<double> values = series.Field(field);
        std::printf("  %-24s median %7.1f %-3s  min %7.1f  max %7.1f\n", what, Median(values), unit,
                    Minimum(values), Maximum(values));
    };
    std::printf("%s (%s), %zu runs:\n", series.name, series.path.c_str(), series.runs.size());
    row("launch -> window shown", &Launched::startupMs, "ms");
    row("CPU until shown", &Launched::cpuUntilShownMs, "ms");
    row("VmRSS at the map", &Launched::rssAtMapMiB, "MiB");
    row("VmRSS once shown", &Launched::rssMiB, "MiB");
    row("Pss once shown", &Launched::pssMiB, "MiB");
}

std::string Describe(const std::string& bare) {
    const std::string command = bare + " --describe";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "(cannot run " + command + ")";
    }
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string text = got ? line : "(no description)";
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// A private runtime directory for the children, as a desktop session gives
// every program (without one Qt warns on each start); removed at the end.
class RuntimeDir {
public:
    RuntimeDir() {
        char path[] = "/tmp/marovel-bench-XXXXXX";
        if (mkdtemp(path) == nullptr) {
            std::perror("startup_memory: mkdtemp");
            return;
        }
        m_path = path;
        if (setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1) != 0) {
            std::perror("startup_memory: setenv XDG_RUNTIME_DIR");
        }
    }
    ~RuntimeDir() {
        if (!m_path.empty() && rmdir(m_path.c_str()) != 0) {
            std::fprintf(stderr, "startup_memory: cannot remove %s: %s\n", m_path.c_str(),
                         std::strerror(errno));
        }
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

private:
    std::string m_path;
};

int Run(int argc, char** argv) {
    constexpr const char* kUnderXvfb = "MAROVEL_BENCH_UNDER_XVFB";
    if (std::getenv(kUnderXvfb) == nullptr) {
        if (setenv(kUnderXvfb, "1", 1) != 0) {
            std::perror("startup_memory: setenv");
            return 1;
        }
        return RerunUnderXvfb("startup_memory", argc, argv);
    }
    // Both programs go to the X server, whatever the caller's environment says.
    if (unsetenv("QT_QPA_PLATFORM") != 0) {
        std::perror("startup_memory: unsetenv");
        return 1;
    }
    const RuntimeDir runtimeDir;
    // Twenty launches each: a single launch varies by 10-20 % even on an idle
    // machine, about the size of the differences looked for.
    const long runs = OptionValue(argc, argv, "--runs", 20);
    if (runs <= 0) {
        std::fprintf(stderr, "startup_memory: --runs must be positive\n");
        return 1;
    }
    Series real{"marovel", OptionText(argc, argv, "--program", MAROVEL_PROGRAM_PATH), {}};
    Series bare{"bare Qt dialog", OptionText(argc, argv, "--bare", BARE_DIALOG_PATH), {}};
    PrintHeader("Start-up and memory: marovel against a bare Qt 6 dialog",
                "each program launched on the X server in turn (alternating, one uncounted "
                "warm-up each); start-up = launch until the server reports its main window "
                "mapped (MapNotify on the root, matched by _NET_WM_PID); memory = VmRSS and Pss "
                "from /proc once the window is shown and the process has gone quiet.");
    std::printf("display %s\n", std::getenv("DISPLAY"));
    const DialogTemplate* main = FindDialogTemplate(IDD_MAIN_DIALOG);
    std::printf("marovel main window: %zu controls, %dx%d dialog units\n",
                main == nullptr ? size_t{0} : main->controls.size(), main == nullptr ? 0 : main->cx,
                main == nullptr ? 0 : main->cy);
    std::printf("bare dialog: %s\n\n", Describe(bare.path).c_str());

    std::string error;
    MapWatcher watcher;
    if (!watcher.Connect(error)) {
        std::fprintf(stderr, "startup_memory: %s\n", error.c_str());
        return 1;
    }
    if (!Launch(watcher, real.path) || !Launch(watcher, bare.path)) {
        return 1;  // the warm-up already failed
    }
    for (long i = 0; i < runs; ++i) {
        Series* order[2] = {&real, &bare};
        if (i % 2 == 1) {
            std::swap(order[0], order[1]);
        }
        for (Series* series : order) {
            const std::optional<Launched> run = Launch(watcher, series->path);
            if (!run) {
                return 1;
            }
            std::printf(
                "  run %2ld %-15s %6.1f ms to shown, %6.1f ms CPU, VmRSS %5.1f MiB, "
                "Pss %5.1f MiB\n",
                i + 1, series->name, run->startupMs, run->cpuUntilShownMs, run->rssMiB,
                run->pssMiB);
            std::fflush(stdout);
            series->runs.push_back(*run);
        }
    }
    std::printf("\n");
    PrintSeries(real);
    PrintSeries(bare);
    const double ratio =
        Median(real.Field(&Launched::startupMs)) / Median(bare.Field(&Launched::startupMs));
    const double cpuRatio = Median(real.Field(&Launched::cpuUntilShownMs)) /
                            Median(bare.Field(&Launched::cpuUntilShownMs));
    const double rssAbove =
        Median(real.Field(&Launched::rssMiB)) - Median(bare.Field(&Launched::rssMiB));
    const double pssAbove =
        Median(real.Field(&Launched::pssMiB)) - Median(bare.Field(&Launched::pssMiB));
    std::printf(
        "\nRESULT startup_memory: start-up %.1f ms vs bare %.1f ms, ratio %.3f (target at "
        "most 1.1: %s; CPU until shown ratio %.2f); VmRSS %.1f MiB vs bare %.1f MiB, "
        "%+.1f MiB (target at most +3 MiB: %s; Pss %+.1f MiB)\n",
        Median(real.Field(&Launched::startupMs)), Median(bare.Field(&Launched::startupMs)), ratio,
        ratio <= 1.1 ? "met" : "MISSED", cpuRatio, Median(real.Field(&Launched::rssMiB)),
        Median(bare.Field(&Launched::rssMiB)), rssAbove, rssAbove <= 3 ? "met" : "MISSED",
        pssAbove);
    PrintFooter("startup_memory", argc, argv);
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
