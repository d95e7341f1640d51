#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "link/poll_event.h"

namespace marovel {

PollEvent PollEvent::Create() {
    return PollEvent(UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
}

void PollEvent::Set() const {
    if (!Valid()) {
        return;
    }
    const uint64_t one = 1;
    // Only a counter at its maximum refuses an add, and a counter that high is
    // set already, so a failure needs no handling.
    [[maybe_unused]] const ssize_t written = write(m_fd.Get(), &one, sizeof one);
}

bool WaitReadableUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero()));
        const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>((left - seconds).count())};
        pollfd entry{fd, POLLIN, 0};
        const int ready = ppoll(&entry, 1, &timeout, nullptr);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace marovel
