// PollEvent: a signal between threads that poll() can wait on beside a
// port, for the POSIX serial link: once set it stays set, so that every
// later wait on it ends at once. Linux (poll_event_linux.cpp): an eventfd.
#pragma once

#include <chrono>
#include <utility>

#include "link/unique_fd.h"

namespace marovel {

class PollEvent {
public:
    PollEvent() = default;
    // A new event, not set; invalid when the system could not make one.
    static PollEvent Create();

    bool Valid() const { return m_fd.Valid(); }
    // The descriptor to poll for POLLIN; -1 when invalid, which poll skips.
    int Fd() const { return m_fd.Get(); }
    // Sets the event; nothing when invalid.
    void Set() const;

private:
    explicit PollEvent(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// Waits until `deadline` at most for fd to become readable; only for the
// time to pass when fd is -1. True when it became readable.
bool WaitReadableUntil(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace marovel
