// A console control handler. Windows runs it on a new thread of its own for
// each event; it reaches the watch through a pointer under a lock, so that a
// handler that runs while the watch is going finds nothing rather than a
// watch that has gone.
//
// Ctrl-C and Ctrl-Break come back at once: the program stops by itself. The
// console window closing, logoff and shutdown end the process as soon as the
// handler returns (or after a few seconds at most), so for those the handler
// waits until the watch has gone, which is once the command has stopped its
// ports, closed their links and printed its results.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "cli/exit_codes.h"
#include "cli/interrupt_watch.h"

namespace marovel::cli {
namespace {

std::mutex g_mutex;
std::condition_variable g_watchGone;
InterruptWatch* g_watch = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    int exitCode = 0;
    bool ending = false;  // the process ends when the handler returns
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            exitCode = kExitInterrupted;
            break;
        case CTRL_CLOSE_EVENT:  // as a terminal that hangs up
            exitCode = kExitHangUp;
            ending = true;
            break;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            exitCode = kExitTerminated;
            ending = true;
            break;
        default:
            return FALSE;
    }
    std::unique_lock lock(g_mutex);
    if (g_watch == nullptr) {
        return FALSE;  // unwatched: the default, the end
    }
    g_watch->Interrupt(exitCode);
    if (ending) {
        g_watchGone.wait(lock, [] { return g_watch == nullptr; });
    }
    return TRUE;
}

}  // namespace

struct InterruptWatch::Platform {
    bool installed = false;
};

InterruptWatch::InterruptWatch(std::stop_source stop)
    : m_stop(std::move(stop)), m_platform(std::make_unique<Platform>()) {
    {
        std::lock_guard lock(g_mutex);
        g_watch = this;
    }
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        m_failure = "cannot watch for Ctrl-C: error " + std::to_string(GetLastError());
        std::lock_guard lock(g_mutex);
        g_watch = nullptr;
        return;
    }
    m_platform->installed = true;
}

InterruptWatch::~InterruptWatch() {
    if (m_platform->installed) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    }
    {
        std::lock_guard lock(g_mutex);
        if (g_watch == this) {
            g_watch = nullptr;
        }
    }
    g_watchGone.notify_all();
}

}  // namespace marovel::cli
