/*
 * Serialises messages and the countdown line on one error stream. Public methods that touch the
 * stream or the list of waits take the mutex; ClearStatus and DrawStatus expect it to be held
 * already. A message is written by erasing the status line, printing, and drawing the status again
 * underneath.
 */
#include "cli/console.h"

#include <algorithm>

#include "config/terminal_text.h"

namespace marovel::cli {
namespace {

// Whole seconds, the nearest.
long SecondsLeft(Console::Clock::time_point deadline) {
    const auto left = deadline - Console::Clock::now();
    // Rounded, not cut off: 7.6 s left shows as 8. A deadline already past shows 0, never a
    // negative number.
    return std::max<long>(0, std::chrono::round<std::chrono::seconds>(left).count());
}

}  // namespace

// Erases a countdown still on screen, so that whatever prints next starts on an empty line.
Console::~Console() {
    std::lock_guard lock(m_mutex);
    ClearStatus();
}

void Console::Line(const std::string& text) {
    std::lock_guard lock(m_mutex);
    ClearStatus();
    m_err << text << '\n';
    DrawStatus();
    m_err.flush();
}

void Console::Info(const std::string& text) {
    if (!m_quiet) {
        // Line takes the mutex itself; locking here as well would deadlock, as std::mutex is not
        // recursive.
        Line(text);
    }
}

void Console::Waiting(const std::string& port, Clock::time_point deadline) {
    if (m_quiet) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const auto known = std::find_if(m_waits.begin(), m_waits.end(),
                                    [&port](const Wait& wait) { return wait.port == port; });
    // Callers may report the same wait after each unanswered request; only the first call counts,
    // and its deadline stays.
    if (known != m_waits.end()) {
        return;
    }
    m_waits.push_back({port, deadline});
    if (m_terminal) {
        ClearStatus();
        DrawStatus();
    } else {
        m_err << "waiting for the hub on " << TerminalText(port) << " to power up ("
              << SecondsLeft(deadline) << " s left)\n";
    }
    m_err.flush();
}

void Console::NotWaiting(const std::string& port) {
    std::lock_guard lock(m_mutex);
    const auto known = std::find_if(m_waits.begin(), m_waits.end(),
                                    [&port](const Wait& wait) { return wait.port == port; });
    // Normal for a hub that answered at once, or with --quiet, where no wait is recorded.
    if (known == m_waits.end()) {
        return;
    }
    m_waits.erase(known);
    ClearStatus();
    DrawStatus();
    m_err.flush();
}

void Console::Refresh() {
    std::lock_guard lock(m_mutex);
    if (m_statusShown) {
        ClearStatus();
        DrawStatus();
        m_err.flush();
    }
}

void Console::ClearStatus() {
    if (m_statusShown) {
        // The status line has no line end, so a carriage return and "erase to end of line" remove
        // it.
        m_err << "\r\033[K";
        m_statusShown = false;
    }
}

void Console::DrawStatus() {
    if (!m_terminal || m_waits.empty()) {
        return;
    }
    std::string ports;
    Clock::time_point deadline = Clock::time_point::min();
    for (const Wait& wait : m_waits) {
        ports += (ports.empty() ? "" : ", ") + TerminalText(wait.port);
        // One line covers all the waits and counts to the latest deadline: with 4 s and 9 s left
        // it shows 9.
        deadline = std::max(deadline, wait.deadline);
    }
    m_err << "waiting for the " << (m_waits.size() > 1 ? "hubs" : "hub") << " on " << ports
          << " to power up (" << SecondsLeft(deadline) << " s left)";
    m_statusShown = true;
}

}  // namespace marovel::cli
