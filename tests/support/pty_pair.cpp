/*
 * Opens both ends of a pseudo-terminal, makes them raw and watches the slave with epoll, all
 * before a test can send anything. Bytes from Send() go through the kernel into the slave's queue,
 * which Queued() counts and WaitQueued() waits on without reading; Receive() takes the other
 * direction from the master. Set-up failures are reported as gtest failures, not exceptions.
 */
#include "support/pty_pair.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hubsim/raw_line.h"

#include <cerrno>
#include <cstring>

namespace marovel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a zero timeout. A passed deadline
// gives 0, because poll and epoll_wait take a negative value as no limit.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void MakeRaw(int fd) {
    std::string error;
    EXPECT_TRUE(hubsim::MakeRawLine(fd, &error)) << error;
}

}  // namespace

PtyPair::PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(m_master, 0) << std::strerror(errno);
    if (m_master < 0) {
        return;
    }
    EXPECT_EQ(grantpt(m_master), 0);
    EXPECT_EQ(unlockpt(m_master), 0);
    char path[128];
    EXPECT_EQ(ptsname_r(m_master, path, sizeof path), 0);
    m_slavePath = path;
    // Holding this descriptor also keeps the master readable: on Linux its reads fail with EIO
    // once the last slave descriptor closes.
    m_slave = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(m_slave, 0) << std::strerror(errno);
    MakeRaw(m_master);
    MakeRaw(m_slave);
    m_arrivals = epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLET;
    EXPECT_EQ(epoll_ctl(m_arrivals, EPOLL_CTL_ADD, m_slave, &interest), 0);
}

PtyPair::~PtyPair() {
    for (int fd : {m_arrivals, m_slave, m_master}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void PtyPair::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(m_master, bytes.data(), bytes.size());
        ASSERT_GT(written, 0) << std::strerror(errno);
        // A write may take only part of the bytes, so the rest goes round again.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

std::string PtyPair::Receive(size_t count, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string bytes;
    while (bytes.size() < count) {
        pollfd entry{m_master, POLLIN, 0};
        // A timeout or an error ends the loop, and the caller gets whatever came so far, possibly
        // fewer than `count` bytes.
        if (poll(&entry, 1, MillisecondsLeft(deadline)) <= 0) {
            break;
        }
        char chunk[512];
        // Never asks for more than is missing, so later bytes stay for the next call: a count of
        // 600 reads at most 512, then 88.
        const ssize_t got = read(m_master, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

void PtyPair::Unplug() {
    ASSERT_GE(m_master, 0);
    close(m_master);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // descriptor.
    m_master = -1;
}

uint32_t PtyPair::Queued() const {
    int queued = 0;
    EXPECT_EQ(ioctl(m_slave, FIONREAD, &queued), 0) << std::strerror(errno);
    return static_cast<uint32_t>(queued);
}

bool PtyPair::WaitQueued(uint32_t count, milliseconds timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (Queued() >= count) {
            return true;
        }
        // Edge-triggered: an arrival after the count above is still reported.
        epoll_event event;
        // An event left from bytes already counted only causes one more turn of the loop, as does
        // a signal (EINTR).
        const int ready = epoll_wait(m_arrivals, &event, 1, MillisecondsLeft(deadline));
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            return Queued() >= count;
        }
    }
}

int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        ADD_FAILURE() << "/proc/self/fd: " << std::strerror(errno);
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    // With descriptors 0, 1 and 2 open the loop counts 4 entries, and 3 is returned.
    return count - 1;  // the listing's own descriptor
}

}  // namespace marovel::test
