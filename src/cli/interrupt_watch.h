// Ctrl-C as a request to stop: while an InterruptWatch lives, the first
// Ctrl-C triggers the stop source that every port's session waits on; the
// ports then end cleanly, their links closed, and the program exits 130. A
// second Ctrl-C ends the program at once. Created on the main thread before
// any other thread.
//
// How Ctrl-C is caught is the platform's (interrupt_watch_posix.cpp: SIGINT
// blocked in every thread and read from a signalfd by a watcher thread;
// interrupt_watch_win32.cpp: a console control handler, which Windows runs
// on a thread of its own).
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>

namespace marovel::cli {

class InterruptWatch {
public:
    explicit InterruptWatch(std::stop_source stop);
    ~InterruptWatch();  // stops watching and lets Ctrl-C end the program again
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() const { return m_interrupted.load(); }
    // Empty when watching; else why Ctrl-C will end the program unwatched.
    const std::string& Failure() const { return m_failure; }

    // What a Ctrl-C does, from the platform's watcher.
    void Interrupt();

private:
    struct Platform;  // defined by the platform's file

    std::stop_source m_stop;
    std::atomic<bool> m_interrupted{false};
    std::string m_failure;
    std::unique_ptr<Platform> m_platform;
};

}  // namespace marovel::cli
