// Idle cost: the CPU time the program spends with a link open and nothing to
// do, first with the device attached and silent, then with the device gone.
//
// The program under test runs in a child process (this same executable with
// --child), so that nothing of the simulated hub or of the measuring is
// counted: the real main window on the X server (under xvfb-run when there is
// no display; QT_QPA_PLATFORM=offscreen also works) with CMarovelDlg, brought into the product's
// own idle-with-link state by pressing Set and declining the restart, which leaves the link open
// with its reader waiting. The parent runs the simulated hub and reads the
// child's per-thread CPU time (schedstat, nanoseconds) and context switches
// from /proc before and after each 10 s window; the child is not woken to be
// measured. "Device gone" is the hub's side of the pseudo-terminal closed
// (HubSimulator::Vanish) while the link stays open.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "exchange/exchange_state.h"
#include "hubsim/hub_simulator.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "ui/qt_dialog_window.h"
#include "window_harness.h"

extern char** environ;

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kWindow{10000};
constexpr milliseconds kSettle{1000};
// The child's one line to the parent: this word, then its Qt platform.
constexpr std::string_view kReady = "ready ";

// --- The child: the program idle with its link open --------------------------

// Runs the window until the parent closes our input. Non-zero when the
// window did not reach its idle state.
int RunIdleWindow(QApplication& app, const std::string& port) {
    QtDialogWindow window(IDD_MAIN_DIALOG);
    CMarovelDlg dlg(window, OnlyPort(port));
    EventWait wait;
    bool declined = false;
    std::string unexpected;
    QtDialogWindow::SetModalObserver([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (box == nullptr) {
            return;
        }
        QAbstractButton* no = BoxButton(*box, QMessageBox::NoRole);
        if (no != nullptr) {
            declined = true;
            no->click();
        } else {
            unexpected = box->text().toStdString();
            box->accept();
        }
    });
    if (!window.Open(dlg)) {
        std::fprintf(stderr, "idle_cost child: cannot open the main window\n");
        return 1;
    }
    auto* set = qobject_cast<QAbstractButton*>(window.Control(IDC_SET));
    auto* readButton = qobject_cast<QAbstractButton*>(window.Control(IDC_READ));
    // The exchange ends 100 ms after the answer, when the buttons come back.
    EnableWatch watch(wait);
    readButton->installEventFilter(&watch);
    set->click();
    const bool ended =
        wait.Until([&] { return declined && readButton->isEnabled() && set->isEnabled(); },
                   milliseconds(5000));
    readButton->removeEventFilter(&watch);
    QtDialogWindow::SetModalObserver({});
    if (!ended || g_bLinkOpen != 1 || !unexpected.empty()) {
        std::fprintf(stderr, "idle_cost child: Set did not end with the link open (%s)\n",
                     unexpected.empty() ? "no restart question" : unexpected.c_str());
        return 1;
    }

    QSocketNotifier parentGone(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&parentGone, &QSocketNotifier::activated, [&] {
        char byte;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
            app.quit();
        }
    });
    const std::string ready =
        std::string(kReady) + QGuiApplication::platformName().toStdString() + "\n";
    if (write(STDOUT_FILENO, ready.data(), ready.size()) < 0) {
        std::perror("idle_cost child: write to the parent");
        return 1;
    }
    app.exec();
    return 0;
}

int RunChild(int argc, char** argv, const std::string& port) {
    QuietKnownQtWarnings();
    QApplication app(argc, argv);
    PrepareQtApplication();
    const int code = RunIdleWindow(app, port);
    // The window is gone and its channel closed, so the reader stops at once.
    CloseSerialLink();
    return code;
}

// --- The parent: measures the child -------------------------------------------

struct ThreadSample {
    std::string name;
    uint64_t cpuNs = 0;
    uint64_t switches = 0;  // voluntary + involuntary: how often it ran again
};

struct ProcessSample {
    std::map<long, ThreadSample> threads;  // by thread id
    uint64_t ticks = 0;                    // utime + stime of the process, dead threads included
};

std::string ReadLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

bool SampleProcess(pid_t pid, ProcessSample& sample) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* tasks = opendir((base + "/task").c_str());
    if (tasks == nullptr) {
        std::perror("idle_cost: open the child's task list");
        return false;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        const std::string dir = base + "/task/" + entry->d_name;
        ThreadSample thread;
        thread.name = ReadLine(dir + "/comm");
        std::istringstream(ReadLine(dir + "/schedstat")) >> thread.cpuNs;
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                thread.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
        sample.threads[tid] = thread;
    }
    closedir(tasks);
    // Fields 14 and 15 of stat, counted after the command name's closing parenthesis.
    const std::string stat = ReadLine(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        std::fprintf(stderr, "idle_cost: cannot read /proc/%d/stat\n", pid);
        return false;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) {
        fields >> skip;
    }
    uint64_t utime = 0;
    uint64_t stime = 0;
    fields >> utime >> stime;
    sample.ticks = utime + stime;
    return true;
}

struct PhaseResult {
    double cpuMs = 0;
    uint64_t wakeUps = 0;
};

PhaseResult Measure(pid_t pid, const char* title) {
    ProcessSample before;
    ProcessSample after;
    PhaseResult result;
    if (!SampleProcess(pid, before)) {
        return {-1, 0};
    }
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(kWindow);
    if (!SampleProcess(pid, after)) {
        return {-1, 0};
    }
    const double seconds = MsBetween(from, Clock::now()) / 1000;
    std::printf("%s (%.1f s):\n", title, seconds);
    for (const auto& [tid, now] : after.threads) {
        const auto earlier = before.threads.find(tid);
        const ThreadSample start =
            earlier == before.threads.end() ? ThreadSample{} : earlier->second;
        // A counter that could not be read shows as 0; it must not wrap round.
        const double ms =
            now.cpuNs >= start.cpuNs ? static_cast<double>(now.cpuNs - start.cpuNs) / 1e6 : 0;
        const uint64_t wakeUps = now.switches >= start.switches ? now.switches - start.switches : 0;
        result.cpuMs += ms;
        result.wakeUps += wakeUps;
        std::printf("  thread %-7ld %-16s %9.3f ms CPU  %6llu wake-ups\n", tid, now.name.c_str(),
                    ms, static_cast<unsigned long long>(wakeUps));
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::printf(
        "  whole process:           %9.3f ms CPU  %6llu wake-ups  (%.4f %% of one core; "
        "utime+stime moved %llu ticks of %ld ms, dead threads included)\n",
        result.cpuMs, static_cast<unsigned long long>(result.wakeUps),
        result.cpuMs / (seconds * 10), static_cast<unsigned long long>(after.ticks - before.ticks),
        1000 / ticksPerSecond);
    if (after.threads.size() != before.threads.size()) {
        std::printf("  (thread count changed from %zu to %zu)\n", before.threads.size(),
                    after.threads.size());
    }
    std::fflush(stdout);
    return result;
}

// The child's process with its standard input and output on pipes; the
// destructor ends it if it is still running.
class Child {
public:
    ~Child() { Stop(); }

    bool Start(const char* self, const std::string& port) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            std::perror("idle_cost: pipe");
            return false;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            std::perror("idle_cost: pipe");
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        int failed = posix_spawn_file_actions_init(&actions);
        if (failed == 0) {
            failed = posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        }
        if (failed == 0) {
            failed = posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        }
        std::string portArg = port;
        char childFlag[] = "--child";
        std::vector<char*> args = {const_cast<char*>(self), childFlag, portArg.data(), nullptr};
        if (failed == 0) {
            failed = posix_spawn(&m_pid, self, &actions, nullptr, args.data(), environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_toChild = in[1];
        m_fromChild = out[0];
        if (failed != 0) {
            m_pid = -1;
            std::fprintf(stderr, "idle_cost: cannot start the child: %s\n", std::strerror(failed));
            return false;
        }
        return true;
    }

    // Waits for the child's "ready" line.
    bool WaitReady(milliseconds timeout) {
        std::string got;
        const Clock::time_point deadline = Clock::now() + timeout;
        while (got.find('\n') == std::string::npos) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            pollfd entry{m_fromChild, POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(std::max<long>(left, 0)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            char buffer[64];
            const ssize_t n = read(m_fromChild, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        if (!got.starts_with(kReady)) {
            return false;
        }
        m_platform = got.substr(kReady.size(), got.find('\n') - kReady.size());
        return true;
    }

    pid_t Pid() const { return m_pid; }
    const std::string& Platform() const { return m_platform; }

    // Closes the child's input, which ends it; kills it if it lingers.
    int Stop() {
        if (m_toChild >= 0) {
            close(m_toChild);
            m_toChild = -1;
        }
        if (m_fromChild >= 0) {
            close(m_fromChild);
            m_fromChild = -1;
        }
        if (m_pid <= 0) {
            return -1;
        }
        int status = 0;
        const Clock::time_point deadline = Clock::now() + milliseconds(5000);
        for (;;) {
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid || (done < 0 && errno != EINTR)) {
                break;
            }
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "idle_cost: the child does not end; killing it\n");
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_platform;
};

int RunParent(int argc, char** argv) {
    // The window on the platform the program runs on, X11, unless the caller
    // chose another; a bare X server is started when there is no display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        return RerunUnderXvfb("idle_cost", argc, argv);
    }
    PrintHeader("Idle cost: link open, no traffic; then the device gone",
                "the real QtDialogWindow + CMarovelDlg in a child process (X11 unless "
                "QT_QPA_PLATFORM says otherwise), idle after Set with "
                "the restart declined (link open, reader waiting); the parent runs the simulated "
                "hub and reads the child's per-thread CPU time (/proc/<pid>/task/*/schedstat, "
                "ns) and context switches (wake-ups) around each 10 s window. Device gone: the "
                "hub's side of the pseudo-terminal closed (HubSimulator::Vanish).");
    std::string error;
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    const auto hub = hubsim::HubSimulator::Start(behaviour, &error);
    if (!hub) {
        std::fprintf(stderr, "idle_cost: cannot start the simulated hub: %s\n", error.c_str());
        return 1;
    }
    // The executable's own path rather than /proc/self/exe, so that the
    // child's threads carry its name.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("idle_cost: readlink /proc/self/exe");
        return 1;
    }
    self[length] = '\0';
    Child child;
    if (!child.Start(self, hub->SlavePath()) || !child.WaitReady(milliseconds(10000))) {
        std::fprintf(stderr, "idle_cost: the child did not reach its idle state\n");
        return 1;
    }
    std::printf("child %d (Qt platform %s) idle with the link open on %s\n\n", child.Pid(),
                child.Platform().c_str(), hub->SlavePath().c_str());
    std::this_thread::sleep_for(kSettle);
    const PhaseResult attached = Measure(child.Pid(), "device attached, silent");
    hub->Vanish();
    std::this_thread::sleep_for(kSettle);  // the reader has seen the hang-up
    const PhaseResult gone = Measure(child.Pid(), "device gone, link still open");
    const int exitCode = child.Stop();
    if (attached.cpuMs < 0 || gone.cpuMs < 0 || exitCode != 0) {
        std::fprintf(stderr, "idle_cost: measuring failed or the child failed (exit %d)\n",
                     exitCode);
        return 1;
    }
    const double windowSeconds = static_cast<double>(kWindow.count()) / 1000;
    const double goneShare = gone.cpuMs / (windowSeconds * 10);
    // "No polling" means not one wake-up; "well under 1 %" is taken as under half of it.
    std::printf(
        "\nRESULT idle_cost: link open, silent: %.3f ms CPU in %.0f s, %llu wake-ups "
        "(target 0 ms: %s); device gone: %.3f ms CPU in %.0f s = %.4f %% of one core, "
        "%llu wake-ups (target well under 1 %%: %s)\n",
        attached.cpuMs, windowSeconds, static_cast<unsigned long long>(attached.wakeUps),
        attached.wakeUps == 0 ? "met" : "MISSED", gone.cpuMs, windowSeconds, goneShare,
        static_cast<unsigned long long>(gone.wakeUps), goneShare < 0.5 ? "met" : "MISSED");
    PrintFooter("idle_cost", argc, argv, QtPlatformEnvironment().c_str());
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        return marovel::bench::RunChild(argc, argv, argv[2]);
    }
    return marovel::bench::RunParent(argc, argv);
}
