#include "cli/interrupt_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli/exit_codes.h"

namespace marovel::cli {
namespace {

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

InterruptWatch::InterruptWatch(std::stop_source stop) : m_stop(std::move(stop)) {
    const sigset_t set = InterruptSet();
    sigset_t before;
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, &before); error != 0) {
        m_failure = std::string("cannot block SIGINT: ") + std::strerror(error);
        return;
    }
    // A caller that had blocked SIGINT itself gets it back blocked.
    m_unblockAtEnd = sigismember(&before, SIGINT) == 0;
    m_signals = UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    m_quit = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_signals.Valid() || !m_quit.Valid()) {
        m_failure = std::string("cannot watch for SIGINT: ") + std::strerror(errno);
    } else {
        try {
            m_watcher = std::thread(&InterruptWatch::Watch, this);
            m_blocked = true;
            return;
        } catch (const std::system_error& error) {
            m_failure = std::string("cannot watch for SIGINT: ") + error.what();
        }
    }
    // Unwatched, Ctrl-C had better end the program as it always does.
    if (m_unblockAtEnd) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

InterruptWatch::~InterruptWatch() {
    if (m_watcher.joinable()) {
        const uint64_t one = 1;
        // Fails only with the counter at its maximum, when the watcher wakes anyway.
        [[maybe_unused]] const ssize_t written = write(m_quit.Get(), &one, sizeof one);
        m_watcher.join();
    }
    if (!m_blocked) {
        return;
    }
    // A Ctrl-C that came after the watcher left is still pending: taken here,
    // it counts, rather than killing the program on the way out.
    const sigset_t set = InterruptSet();
    const timespec now{0, 0};
    if (sigtimedwait(&set, nullptr, &now) == SIGINT) {
        m_interrupted = true;
    }
    if (m_unblockAtEnd) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void InterruptWatch::Watch() {
    for (;;) {
        pollfd fds[2] = {{m_signals.Get(), POLLIN, 0}, {m_quit.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // cannot wait: Ctrl-C stays pending until the end
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        signalfd_siginfo info;
        if (read(m_signals.Get(), &info, sizeof info) != sizeof info) {
            continue;
        }
        if (m_interrupted.exchange(true)) {
            _exit(kExitInterrupted);  // the second Ctrl-C: at once
        }
        m_stop.request_stop();
    }
}

}  // namespace marovel::cli
