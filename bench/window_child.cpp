/*
 * Runs the program's main window in a process of its own, so that its CPU time and wake-ups can be
 * read from /proc apart from the bench's. The parent spawns its own executable with --child and
 * talks to it in lines over two pipes on the child's standard input and output. The child opens
 * the window, goes through Set until the link stays open, and only then says it is ready. From
 * there it counts received bytes and answers report requests until its input closes. Costs come
 * from two process samples taken around a phase and subtracted thread by thread.
 */
#include "window_child.h"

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
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "hubsim/hub_simulator.h"
#include "link/port_monitor.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/scripted_user.h"
#include "window_harness.h"

// Handed to posix_spawn so that the child gets the parent's environment, which Qt reads to choose
// its platform and display.
extern char** environ;

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

// The child's first line to the parent: this word, then its Qt platform.
constexpr std::string_view kReady = "ready ";
// How long the child waits for the requested bytes before it answers with what it has. The parent
// waits 5 s longer than this, so even a late answer arrives in time.
constexpr milliseconds kReportPatience{5000};

// Uses write and not stdio, so the line leaves at once and no buffer holds it back. Standard
// output belongs to the exchange with the parent, so messages for people go to stderr.
bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) {
        std::perror("window child: write to the parent");
        return false;
    }
    return true;
}

// Answers "report N" lines on the child's input once N bytes have come, and
// ends the application when the input closes.
class ParentLine {
public:
    ParentLine(QApplication& app, const ReceivedCounts& counts)
        : m_app(app), m_counts(counts), m_input(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&m_input, &QSocketNotifier::activated, [this] { OnInput(); });
        m_patience.setSingleShot(true);
        QObject::connect(&m_patience, &QTimer::timeout, [this] { Answer(); });
    }

    // After each delivery.
    void Check() {
        // At or past the mark, because a delivery may carry the count beyond it: with 4,000 bytes
        // wanted, blocks of 3,000 and 2,000 give the answer at 5,000. Without an open request
        // nothing is sent.
        if (m_wanted && m_counts.bytes >= *m_wanted) {
            Answer();
        }
    }

private:
    void OnInput() {
        char chunk[256];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        // Nothing is lost here, since the notifier fires again while input is waiting.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (got <= 0) {
            // A closed pipe stays readable for good, so the notifier must be off or it would fire
            // again and again. The quit ends app.exec() in RunOpenLinkWindow.
            m_input.setEnabled(false);
            m_app.quit();
            return;
        }
        m_typed.append(chunk, static_cast<size_t>(got));
        // One read can bring part of a line or several lines. Whole lines are taken off the front
        // and the rest waits for the next read.
        for (size_t end; (end = m_typed.find('\n')) != std::string::npos;) {
            const std::string line = m_typed.substr(0, end);
            m_typed.erase(0, end + 1);
            if (line.starts_with("report ")) {
                m_wanted = std::strtoull(line.c_str() + 7, nullptr, 10);
                m_patience.start(kReportPatience);
                // The bytes may all have come before the request, and then no later delivery would
                // trigger the answer. The timer is started first because Answer stops it.
                Check();
            }
        }
    }

    // Reached when enough bytes have come or when patience runs out, in which case the count is
    // below the one asked for. Clearing the request first gives each one a single answer. The
    // line's format is the one WindowChild::Report scans.
    void Answer() {
        m_wanted.reset();
        m_patience.stop();
        char line[96];
        std::snprintf(line, sizeof line, "received %llu %llu %08x",
                      static_cast<unsigned long long>(m_counts.bytes),
                      static_cast<unsigned long long>(m_counts.deliveries), m_counts.checksum);
        WriteLine(line);
    }

    QApplication& m_app;
    const ReceivedCounts& m_counts;
    QSocketNotifier m_input;
    QTimer m_patience;
    std::string m_typed;
    std::optional<uint64_t> m_wanted;
};

// Runs the window until the parent closes our input. Non-zero when the
// window did not reach its open-link state.
int RunOpenLinkWindow(QApplication& app, SerialLink& link, const std::string& port) {
    // The program's own port watch runs, as it does in the program.
    PortMonitor ports;
    if (ports.Fd() < 0) {
        std::fprintf(stderr, "window child: no port monitor\n");
        return 1;
    }
    QtDialogWindow window(IDD_MAIN_DIALOG);
    MainDialog dlg(window, link, OnlyPort(port));
    EventWait wait;
    bool counting = false;
    ReceivedCounts counts;
    // FNV-1a can be carried on from an earlier result, so starting at the offset and folding in
    // each block gives the checksum of the whole stream, however it was split into deliveries.
    counts.checksum = hubsim::kFnvOffset;
    // Empty until Set has ended, because a ParentLine starts reading the input as soon as it
    // exists. The probe below uses it only when counting is true, which is set after it is filled.
    std::optional<ParentLine> parent;
    test::EventProbe probe = RxProbe(dlg, {}, [&](std::span<const uint8_t> block) {
        if (!counting) {
            return;  // the answer to Set
        }
        counts.bytes += block.size();
        ++counts.deliveries;
        counts.checksum = hubsim::Fnv1a(block, counts.checksum);
        parent->Check();
    });
    // The user declines the restart; no notice is expected.
    bool declined = false;
    std::string unexpected;
    test::ScriptedUser user;
    user.answerYes = false;
    user.onBox = [&](QMessageBox&, const test::SeenBox& seen) {
        if (seen.question) {
            declined = true;
        } else {
            unexpected = seen.text;
        }
        return true;
    };
    if (!window.Open(probe)) {
        std::fprintf(stderr, "window child: cannot open the main window\n");
        return 1;
    }
    window.WatchPorts(ports);
    auto* set = qobject_cast<QAbstractButton*>(window.Control(IDC_SET));
    auto* readButton = qobject_cast<QAbstractButton*>(window.Control(IDC_READ));
    // The exchange ends 100 ms after the answer, when the buttons come back.
    EnableWatch watch(wait);
    // Installed before the click so that no change of the button's state is missed.
    readButton->installEventFilter(&watch);
    set->click();
    // The buttons are enabled before the exchange too, so their state alone proves nothing. The
    // declined question shows that the exchange got that far.
    const bool ended =
        wait.Until([&] { return declined && readButton->isEnabled() && set->isEnabled(); },
                   milliseconds(5000));
    // Taken off again so that the filter has no part in the phase the parent measures.
    readButton->removeEventFilter(&watch);
    if (!ended || !link.IsOpen() || !unexpected.empty()) {
        std::fprintf(stderr, "window child: Set did not end with the link open (%s)\n",
                     unexpected.empty() ? "no restart question" : unexpected.c_str());
        return 1;
    }

    parent.emplace(app, counts);
    counting = true;
    // Sent last, when counting is on. Bytes that came before this point are not counted, so the
    // parent has to wait for this line before it sends its own.
    if (!WriteLine(std::string(kReady) + QGuiApplication::platformName().toStdString())) {
        return 1;
    }
    app.exec();
    return 0;
}

// Gives an empty string when the file cannot be opened, as happens when a thread ends while its
// /proc entries are being read.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

// The link is made here and lent to the window, so it outlives the window. The QApplication comes
// before both, as Qt needs it before the first widget.
int RunWindowChild(int argc, char** argv, const std::string& port) {
    QuietKnownQtWarnings();
    QApplication app(argc, argv);
    PrepareQtApplication();
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    const int code = RunOpenLinkWindow(app, *link, port);
    // The window is gone and its channel closed, so the reader stops at once.
    link->Close();
    return code;
}

bool WindowChild::Start(const char* self, const std::string& port, milliseconds timeout) {
    int in[2];
    int out[2];
    // Close-on-exec on all pipe ends matters: the copies made by dup2 as descriptors 0 and 1
    // survive the exec and the originals do not. If the child kept the write end of its own input,
    // it would never see that input close, and Stop would have to kill it.
    if (pipe2(in, O_CLOEXEC) != 0) {
        std::perror("bench: pipe");
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        std::perror("bench: pipe");
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    // The posix_spawn functions return the error number and do not set errno, so one variable
    // carries the first failure through the steps to strerror.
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
    // The parent gives up the child's ends. With the write end closed here, a child that dies
    // shows up in ReadLine as end of input and not as a long wait.
    close(in[0]);
    close(out[1]);
    // Stored before the failure check, so Stop can close both pipes even when no child was
    // started.
    m_toChild = in[1];
    m_fromChild = out[0];
    if (failed != 0) {
        // The pid is unspecified after a failed spawn, and -1 makes Stop return without waiting
        // for a process.
        m_pid = -1;
        std::fprintf(stderr, "bench: cannot start the child: %s\n", std::strerror(failed));
        return false;
    }
    std::string line;
    // On failure here the child may still be running, and it is Stop that ends and reaps it.
    if (!ReadLine(line, timeout) || !line.starts_with(kReady)) {
        return false;
    }
    m_platform = line.substr(kReady.size());
    return true;
}

bool WindowChild::ReadLine(std::string& line, milliseconds timeout) {
    // Fixed once, so input that trickles in or interrupted calls cannot stretch the total wait.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (const size_t end = m_buffer.find('\n'); end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        // Rounded up, as 0.4 ms cut to 0 would end the wait early. The limit at 0 below keeps a
        // passed deadline from becoming a negative timeout, which poll takes as waiting for ever,
        // and still lets it pick up data that is already there.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        pollfd entry{m_fromChild, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::max<long>(left, 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[256];
        const ssize_t n = read(m_fromChild, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        m_buffer.append(buffer, static_cast<size_t>(n));
    }
}

// Asks for the counts once the given number of bytes has come. True means only that an answer was
// read: after the child's patience ran out it holds fewer bytes, so compare them. On false, counts
// is left as it was.
bool WindowChild::Report(uint64_t bytes, ReceivedCounts& counts) {
    const std::string ask = "report " + std::to_string(bytes) + "\n";
    if (write(m_toChild, ask.data(), ask.size()) < 0) {
        std::perror("bench: write to the child");
        return false;
    }
    std::string line;
    if (!ReadLine(line, kReportPatience + milliseconds(5000))) {
        return false;
    }
    unsigned long long got = 0;
    unsigned long long deliveries = 0;
    unsigned checksum = 0;
    if (std::sscanf(line.c_str(), "received %llu %llu %x", &got, &deliveries, &checksum) != 3) {
        return false;
    }
    counts = {got, deliveries, checksum};
    return true;
}

// Closing the child's input is the request to end, as ParentLine then quits the application. The
// child gets 5 s before it is killed. The result is its exit code, or -1 when it ended by a signal
// or none was running. The members are reset, so a second call does no harm and returns -1.
int WindowChild::Stop() {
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
            std::fprintf(stderr, "bench: the child does not end; killing it\n");
            kill(m_pid, SIGKILL);
            // This wait may block, since SIGKILL cannot be ignored, and it reaps the child.
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads CPU time and context switches for each thread, and the ticks of the whole process. Pass a
// fresh sample: entries are added or replaced by thread id, and those of threads that have ended
// are not removed.
bool SampleProcess(pid_t pid, ProcessSample& sample) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* tasks = opendir((base + "/task").c_str());
    if (tasks == nullptr) {
        std::perror("bench: open the child's task list");
        return false;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        const std::string dir = base + "/task/" + entry->d_name;
        ThreadSample thread;
        thread.name = ReadFirstLine(dir + "/comm");
        // The first number in schedstat is the time spent on the CPU in nanoseconds, far finer
        // than the ticks in stat.
        std::istringstream(ReadFirstLine(dir + "/schedstat")) >> thread.cpuNs;
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // Both kinds of switch are added up. The second test is needed because the match is at
            // the start of the line, where "nonvoluntary" does not fit the first.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                thread.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
        sample.threads[tid] = thread;
    }
    closedir(tasks);
    // Fields 14 and 15 of stat, counted after the command name's closing parenthesis.
    const std::string stat = ReadFirstLine(base + "/stat");
    // The command name may itself hold spaces and parentheses, so only the last one marks its end.
    // Two characters on starts field 3, and the loop drops fields 3 to 13.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        std::fprintf(stderr, "bench: cannot read /proc/%d/stat\n", pid);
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

// Prints and returns what a phase cost, the later sample minus the earlier one. A thread that
// started in between counts from zero. One that ended is missing from the sums and shows only in
// the ticks of the whole process.
PhaseCost PrintPhase(const char* title, const ProcessSample& before, const ProcessSample& after,
                     double seconds) {
    PhaseCost result;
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
    // Milliseconds over seconds times 10 is the percentage of one core: 25 ms in 10 s gives 0.25
    // %. The ticks are a coarse cross-check, as at 100 ticks a second each stands for 10 ms.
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

}  // namespace marovel::bench
