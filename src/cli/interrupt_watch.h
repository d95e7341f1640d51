// Signals that ask the program to end, taken as a request to stop: while an
// InterruptWatch lives, the first of Ctrl-C, SIGTERM (timeout, a service
// manager) or SIGHUP (the terminal closed) triggers the stop source that
// every port's session waits on; the ports then end cleanly, their links
// closed and their units logged, and the program exits 128 + the signal
// (130, 143, 129). A second signal ends the program at once. Created on the
// main thread before any other thread.
//
// How the signals are caught is the platform's (interrupt_watch_posix.cpp:
// blocked in every thread and read from a signalfd by a watcher thread;
// interrupt_watch_win32.cpp: a console control handler, which Windows runs
// on a thread of its own, for Ctrl-C, Ctrl-Break, the console window
// closing, logoff and shutdown).
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>

namespace marovel::cli {

class InterruptWatch {
public:
    explicit InterruptWatch(std::stop_source stop);
    ~InterruptWatch();  // stops watching and lets the signals end the program again
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() const { return m_exitCode.load() != 0; }
    // The exit code that the first signal calls for (exit_codes.h); 0 while
    // none has come.
    int ExitCode() const { return m_exitCode.load(); }
    // Empty when watching; else why a signal will end the program unwatched.
    const std::string& Failure() const { return m_failure; }

    // What a signal does, from the platform's watcher: the first stops the
    // ports and is remembered, a second ends the program with its exitCode.
    void Interrupt(int exitCode);

private:
    struct Platform;  // defined by the platform's file

    std::stop_source m_stop;
    std::atomic<int> m_exitCode{0};
    std::string m_failure;
    std::unique_ptr<Platform> m_platform;
};

}  // namespace marovel::cli
