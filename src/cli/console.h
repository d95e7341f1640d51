// Standard error as marovel-cli's threads share it: whole lines that never
// interleave, and on a terminal one status line at the bottom that counts
// down while hubs are awaited ("waiting for the hub on /dev/ttyUSB0 to power
// up (8 s left)"); a message clears it and it is drawn again below. Without
// a terminal (a log, a pipe) the wait is told once, in a line of its own.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace marovel::cli {

class Console {
public:
    using Clock = std::chrono::steady_clock;

    // quiet: only Line()s, which are errors; no progress, warnings or wait.
    Console(std::ostream& err, bool terminal, bool quiet = false)
        : m_err(err), m_terminal(terminal), m_quiet(quiet) {}
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One or more lines; the last line end is added. An error, or what must
    // be seen also with --quiet.
    void Line(const std::string& text);
    // The same for progress and warnings, which --quiet leaves out.
    void Info(const std::string& text);

    // The wait for the hub on port until deadline begins or goes on; and ends.
    void Waiting(const std::string& port, Clock::time_point deadline);
    void NotWaiting(const std::string& port);

    // Draws the status line afresh with the time now left (terminal only).
    void Refresh();
    bool Terminal() const { return m_terminal; }

private:
    struct Wait {
        std::string port;
        Clock::time_point deadline;
    };
    void ClearStatus();
    void DrawStatus();

    std::mutex m_mutex;
    std::ostream& m_err;
    const bool m_terminal;
    const bool m_quiet;
    std::vector<Wait> m_waits;  // in the order they began
    bool m_statusShown = false;
};

}  // namespace marovel::cli
