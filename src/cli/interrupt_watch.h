// Ctrl-C as a request to stop: while an InterruptWatch lives, SIGINT is
// blocked in every thread and read from a signalfd by a watcher thread of
// its own, which triggers the stop source that every port's session waits
// on; the ports then end cleanly, their links closed, and the program exits
// 130. A second Ctrl-C ends the program at once. Created on the main thread
// before any other thread, so that they all inherit the blocked signal.
#pragma once

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>

#include "link/unique_fd.h"

namespace marovel::cli {

class InterruptWatch {
public:
    explicit InterruptWatch(std::stop_source stop);
    ~InterruptWatch();  // stops watching and lets SIGINT through again
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() const { return m_interrupted.load(); }
    // Empty when watching; else why Ctrl-C will end the program unwatched.
    const std::string& Failure() const { return m_failure; }

private:
    void Watch();

    std::stop_source m_stop;
    std::atomic<bool> m_interrupted{false};
    std::string m_failure;
    bool m_blocked = false;       // watched: SIGINT is blocked and read here
    bool m_unblockAtEnd = false;  // SIGINT was not blocked before
    UniqueFd m_signals;
    UniqueFd m_quit;
    std::thread m_watcher;
};

}  // namespace marovel::cli
