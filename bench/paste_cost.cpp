// Paste cost: what a field of the real window costs while it sits idle with
// a million pasted characters in it, with the fields' edit limit (32,767
// characters, as a Windows edit control takes from the user) and, for
// comparison, without one (setMaxLength(INT_MAX) set on the widget, as the
// fields were once built).
//
// Each case runs in a child process of its own (this program with --child
// and the case), so that neither inherits the other's memory. The child
// opens the real main window (QtDialogWindow + MainDialog, no port) on the
// X server (under xvfb-run when there is no display; QT_QPA_PLATFORM picks
// another platform), puts the focus in the frame-timeout field, where the
// caret blinks, and then measures its own CPU time, context switches
// (wake-ups) and resident memory over 10 s of the event loop idle; then it
// puts 1,000,000 digits on the clipboard, pastes them with Ctrl+V and
// measures 10 s more.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dialog/main_dialog.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_harness.h"

extern char** environ;

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kWindow{10000};
constexpr milliseconds kSettle{1000};
constexpr int kPastedCharacters = 1000000;

// The cases, by the word the child is started with.
constexpr const char* kLimited = "limited";
constexpr const char* kUnlimited = "unlimited";

// --- The child: the window idle before and after the paste -------------------

struct Usage {
    double cpuMs = 0;
    long wakeUps = 0;
    double residentMiB = 0;
};

double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024;  // kB
        }
    }
    return -1;
}

bool ReadUsage(Usage& usage) {
    rusage self{};
    if (getrusage(RUSAGE_SELF, &self) != 0) {
        std::perror("paste_cost child: getrusage");
        return false;
    }
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    usage.cpuMs = ms(self.ru_utime) + ms(self.ru_stime);
    usage.wakeUps = self.ru_nvcsw + self.ru_nivcsw;
    usage.residentMiB = ResidentMiB();
    return true;
}

// What one idle window cost.
struct Idle {
    double cpuMs = 0;
    double share = 0;  // percent of one core
    double residentMiB = 0;
};

// Runs the idle event loop for kWindow and prints what it cost.
bool MeasureIdle(EventWait& wait, const char* what, Idle& idle) {
    Usage before;
    Usage after;
    if (!ReadUsage(before)) {
        return false;
    }
    const Clock::time_point from = Clock::now();
    wait.For(kWindow);
    const double seconds = MsBetween(from, Clock::now()) / 1000;
    if (!ReadUsage(after)) {
        return false;
    }
    idle.cpuMs = after.cpuMs - before.cpuMs;
    idle.share = idle.cpuMs / (seconds * 10);
    idle.residentMiB = after.residentMiB;
    std::printf(
        "  idle %-18s %8.1f ms CPU in %.1f s = %6.2f %% of one core, %5ld wake-ups, "
        "resident %.1f MiB\n",
        what, idle.cpuMs, seconds, idle.share, after.wakeUps - before.wakeUps, idle.residentMiB);
    std::fflush(stdout);
    return true;
}

int RunChild(int argc, char** argv, const std::string& which) {
    if (which != kLimited && which != kUnlimited) {
        std::fprintf(stderr, "paste_cost child: no case \"%s\"\n", which.c_str());
        return 2;
    }
    QuietKnownQtWarnings();
    QApplication app(argc, argv);
    PrepareQtApplication();
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    QtDialogWindow window(IDD_MAIN_DIALOG);
    MainDialog dlg(window, *link, [](std::vector<std::string>& names) {
        names.clear();
        return true;
    });
    if (!window.Open(dlg)) {
        std::fprintf(stderr, "paste_cost child: cannot open the main window\n");
        return 1;
    }
    auto* field = qobject_cast<QLineEdit*>(window.Control(IDC_FRAME_TIMEOUT));
    if (which == kUnlimited) {
        field->setMaxLength(INT_MAX);
    }
    EventWait wait;
    window.Dialog()->activateWindow();
    field->setFocus(Qt::TabFocusReason);
    wait.For(kSettle);
    if (!field->hasFocus()) {
        std::fprintf(stderr, "paste_cost child: the field did not get the keyboard focus\n");
        return 1;
    }
    field->clear();

    std::printf("%s (maxLength %d), Qt platform %s:\n",
                which == kLimited ? "with the fields' edit limit" : "without a limit",
                field->maxLength(), QGuiApplication::platformName().toUtf8().constData());
    Idle unpasted;
    if (!MeasureIdle(wait, "before the paste", unpasted)) {
        return 1;
    }

    QGuiApplication::clipboard()->setText(QString(kPastedCharacters, QChar(u'7')));
    const Clock::time_point pasteStart = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(field, &release);
    const double pasteMs = MsBetween(pasteStart, Clock::now());
    const qsizetype kept = field->text().size();
    if (kept == 0) {
        std::fprintf(stderr, "paste_cost child: the paste put nothing in the field\n");
        return 1;
    }
    std::printf("  pasted %d characters in %.1f ms; the field holds %lld\n", kPastedCharacters,
                pasteMs, static_cast<long long>(kept));
    wait.For(kSettle);
    Idle pasted;
    if (!MeasureIdle(wait, "after the paste", pasted)) {
        return 1;
    }
    std::printf(
        "RESULT paste_cost %s: idle 10 s with %lld pasted characters kept: %.1f ms CPU "
        "(%.2f %% of one core), resident %.1f MiB; before the paste %.1f ms, %.1f MiB\n",
        which.c_str(), static_cast<long long>(kept), pasted.cpuMs, pasted.share, pasted.residentMiB,
        unpasted.cpuMs, unpasted.residentMiB);
    window.EndDialog(IDCANCEL);
    return 0;
}

// --- The parent: one child per case --------------------------------------------

int RunCase(const char* self, const char* which) {
    char childFlag[] = "--child";
    std::string whichArg = which;
    std::vector<char*> args = {const_cast<char*>(self), childFlag, whichArg.data(), nullptr};
    pid_t pid = -1;
    std::fflush(stdout);
    const int failed = posix_spawn(&pid, self, nullptr, nullptr, args.data(), environ);
    if (failed != 0) {
        std::fprintf(stderr, "paste_cost: cannot start the child: %s\n", std::strerror(failed));
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("paste_cost: waitpid");
            return 1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int RunParent(int argc, char** argv) {
    // The window on the platform the program runs on, X11, unless the caller
    // chose another; a bare X server is started when there is no display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        return RerunUnderXvfb("paste_cost", argc, argv);
    }
    PrintHeader("Paste cost: a field idle with 1,000,000 pasted characters",
                "the real QtDialogWindow + MainDialog in a child process per case (X11 unless "
                "QT_QPA_PLATFORM says otherwise), the focus in the frame-timeout field; CPU time "
                "and context switches of the whole child (getrusage) and its resident memory "
                "(VmRSS) over 10 s of the idle event loop, before and after pasting 1,000,000 "
                "digits with Ctrl+V. Cases: the fields' edit limit, and no limit "
                "(setMaxLength(INT_MAX) on the widget).");
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("paste_cost: readlink /proc/self/exe");
        return 1;
    }
    self[length] = '\0';
    for (const char* which : {kLimited, kUnlimited}) {
        if (RunCase(self, which) != 0) {
            std::fprintf(stderr, "paste_cost: the %s case failed\n", which);
            return 1;
        }
        std::printf("\n");
    }
    PrintFooter("paste_cost", argc, argv, QtPlatformEnvironment().c_str());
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
