// A console control handler. Windows runs it on a new thread of its own for
// each Ctrl-C or Ctrl-Break; it reaches the watch through a pointer under a
// lock, so that a handler that runs while the watch is going finds nothing
// rather than a watch that has gone.
#include <windows.h>

#include <mutex>
#include <string>

#include "cli/interrupt_watch.h"

namespace marovel::cli {
namespace {

std::mutex g_mutex;
InterruptWatch* g_watch = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;  // closing the console or logging off: the default, the end
    }
    std::lock_guard lock(g_mutex);
    if (g_watch == nullptr) {
        return FALSE;
    }
    g_watch->Interrupt();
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
    std::lock_guard lock(g_mutex);
    if (g_watch == this) {
        g_watch = nullptr;
    }
}

}  // namespace marovel::cli
