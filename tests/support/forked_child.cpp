/*
 * Runs a function in a forked process that reports to its parent in lines over a pipe. The parent
 * reads them with Line and ends the child with Kill, or collects it with Wait; the destructor
 * kills a child not yet collected. StartPortHolder builds on this: its child opens a port, reports
 * "holding" and sleeps, so the port is already held when the caller gets the object.
 */
#include "support/forked_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace marovel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Closes every descriptor from 3 up except `keep`.
void CloseAllBut(int keep) {
    // With keep at 5 this closes 3 and 4, then 6 and up; with keep at 3 there is nothing below it
    // to close. Standard input, output and error stay open.
    if (keep > 3) {
        close_range(3, static_cast<unsigned>(keep - 1), 0);
    }
    close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
}

}  // namespace

void ForkedChild::Channel::Report(std::string_view line) const {
    std::string text(line);
    text += '\n';
    // One write below PIPE_BUF is never split; a test reads it whole or not at all.
    [[maybe_unused]] const ssize_t written = write(m_fd, text.data(), text.size());
}

ForkedChild::ForkedChild(const Body& body) {
    int reports[2];
    if (pipe2(reports, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        CloseAllBut(reports[1]);
        // _exit skips the exit handlers and stdio buffers inherited from the test program, which
        // would otherwise run or be flushed a second time.
        _exit(body(Channel(reports[1])));
    }
    // While the parent held this end open, read could never report the end of the pipe after the
    // child's death.
    close(reports[1]);
    m_reports = reports[0];
    if (m_pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
}

ForkedChild::~ForkedChild() {
    if (m_pid > 0) {
        Kill();
    }
    if (m_reports >= 0) {
        close(m_reports);
    }
}

// Text after the first newline stays in m_buffer for the next call, since one read may bring
// several lines. The deadline is fixed once, so partial reads and interrupted polls do not extend
// it. An empty result can mean a timeout, a closed pipe or an empty line.
std::string ForkedChild::Line(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (const size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{m_reports, POLLIN, 0};
        // A negative timeout would make poll wait forever, so a passed deadline counts as 0.
        const int ready = poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return "";
        }
        char chunk[256];
        const ssize_t got = read(m_reports, chunk, sizeof chunk);
        if (got <= 0) {
            return "";  // the child has ended (and every other holder of the pipe)
        }
        m_buffer.append(chunk, static_cast<size_t>(got));
    }
}

void ForkedChild::Kill() {
    if (m_pid <= 0) {
        return;
    }
    EXPECT_EQ(kill(m_pid, SIGKILL), 0) << std::strerror(errno);
    Wait();
}

int ForkedChild::Wait() {
    int status = -1;
    while (m_pid > 0 && waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once collected, the process id may be reused by the system; clearing it keeps Kill and the
    // destructor from signalling a stranger.
    m_pid = -1;
    return status;
}

// The user id goes last of the three, because without root's rights the groups could no longer be
// changed.
bool DropToNobody(gid_t gid) {
    // A process that has changed its user is not dumpable, and its /proc
    // entries then stay root's; a program started by that user would be.
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(65534) == 0 &&
           prctl(PR_SET_DUMPABLE, 1) == 0;
}

std::unique_ptr<ForkedChild> StartPortHolder(const std::string& path, const char* name,
                                             HolderOptions options) {
    auto child = std::make_unique<ForkedChild>([&](const ForkedChild::Channel& channel) {
        if (options.asNobody && !DropToNobody()) {
            channel.Report(std::string("cannot become nobody: ") + std::strerror(errno));
            return 1;
        }
        prctl(PR_SET_NAME, name);
        const int port = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (port < 0 || (options.exclusive && ioctl(port, TIOCEXCL) != 0)) {
            channel.Report(std::string("cannot hold the port: ") + std::strerror(errno));
            return 1;
        }
        channel.Report("holding");
        StayUntilKilled();
    });
    const std::string line = child->Line();
    if (line != "holding") {
        ADD_FAILURE() << name << ": " << line;
        // Returning here destroys child, which kills and collects a process that is still running.
        return nullptr;
    }
    return child;
}

void StayUntilKilled() {
    // pause returns after a handled signal, hence the loop.
    for (;;) {
        pause();
    }
}

}  // namespace marovel::test
