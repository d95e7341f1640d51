// SIGINT, SIGTERM and SIGHUP blocked in every thread and read from a
// signalfd by a watcher thread, so that no work happens in a signal handler.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "cli/interrupt_watch.h"
#include "link/unique_fd.h"

namespace marovel::cli {
namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kWatched) {
        sigaddset(&set, signal);
    }
    return set;
}

// A shell's number for a program that the signal ended.
int SignalExitCode(int signal) {
    return 128 + signal;
}

}  // namespace

struct InterruptWatch::Platform {
    bool blocked = false;   // watched: the signals are blocked and read here
    sigset_t unblockAtEnd;  // those that were not blocked before
    UniqueFd signals;
    UniqueFd quit;
    std::thread watcher;
};

namespace {

void Watch(InterruptWatch& watch, int signals, int quit) {
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {quit, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // cannot wait: a signal stays pending until the end
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        signalfd_siginfo info;
        if (read(signals, &info, sizeof info) != sizeof info) {
            continue;
        }
        watch.Interrupt(SignalExitCode(static_cast<int>(info.ssi_signo)));
    }
}

}  // namespace

InterruptWatch::InterruptWatch(std::stop_source stop)
    : m_stop(std::move(stop)), m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    const sigset_t set = InterruptSet();
    sigemptyset(&p.unblockAtEnd);
    sigset_t before;
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, &before); error != 0) {
        m_failure = std::string("cannot block SIGINT, SIGTERM and SIGHUP: ") + std::strerror(error);
        return;
    }
    // A caller that had blocked a signal itself gets it back blocked.
    for (const int signal : kWatched) {
        if (sigismember(&before, signal) == 0) {
            sigaddset(&p.unblockAtEnd, signal);
        }
    }
    p.signals = UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    p.quit = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!p.signals.Valid() || !p.quit.Valid()) {
        m_failure = std::string("cannot watch for signals: ") + std::strerror(errno);
    } else {
        try {
            p.watcher = std::thread(Watch, std::ref(*this), p.signals.Get(), p.quit.Get());
            p.blocked = true;
            return;
        } catch (const std::system_error& error) {
            m_failure = std::string("cannot watch for signals: ") + error.what();
        }
    }
    // Unwatched, a signal had better end the program as it always does.
    pthread_sigmask(SIG_UNBLOCK, &p.unblockAtEnd, nullptr);
}

InterruptWatch::~InterruptWatch() {
    Platform& p = *m_platform;
    if (p.watcher.joinable()) {
        const uint64_t one = 1;
        // Fails only with the counter at its maximum, when the watcher wakes anyway.
        [[maybe_unused]] const ssize_t written = write(p.quit.Get(), &one, sizeof one);
        p.watcher.join();
    }
    if (!p.blocked) {
        return;
    }
    // A signal that came after the watcher left is still pending: taken
    // here, rather than killing the program on the way out, after its work
    // has ended cleanly.
    const sigset_t set = InterruptSet();
    const timespec now{0, 0};
    const int late = sigtimedwait(&set, nullptr, &now);
    if (late > 0) {
        int none = 0;
        m_exitCode.compare_exchange_strong(none, SignalExitCode(late));
    }
    pthread_sigmask(SIG_UNBLOCK, &p.unblockAtEnd, nullptr);
}

}  // namespace marovel::cli
