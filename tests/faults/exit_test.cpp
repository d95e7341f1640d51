// Leaving the program while a serial link is open: the program (its main
// sequence and MarovelApp::InitInstance, run by fault_exit_driver with a
// scripted user) ends within a second of its window closing, with exit
// status 0 and no crash, whether the link's reader is idle, has a delivery
// waiting for the window thread, is being flooded, or the window closes in
// the middle of a Read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
// glibc 2.36 declares pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hubsim/hub_simulator.h"

extern char** environ;

namespace marovel::test {
namespace {

using hubsim::Clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr double kExitBoundMs = 1000;
constexpr milliseconds kScriptPatience{20000};  // start-up, Set and the decline, under sanitizers

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The driver as a child process with its stdout on a pipe; stderr is the
// test's own, so that whatever the program prints (a sanitizer report
// included) shows in the test's output. Killed if the test leaves it running.
class Child {
public:
    bool Start(const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return false;
        }
        m_out = out[0];
        posix_spawn_file_actions_t actions;
        if (const int err = posix_spawn_file_actions_init(&actions); err != 0) {
            ADD_FAILURE() << "posix_spawn_file_actions_init: " << std::strerror(err);
            close(out[1]);
            return false;
        }
        if (const int err = posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            err != 0) {
            ADD_FAILURE() << "posix_spawn_file_actions_adddup2: " << std::strerror(err);
            posix_spawn_file_actions_destroy(&actions);
            close(out[1]);
            return false;
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) {
                env.emplace_back(*e);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const int err = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (err != 0) {
            ADD_FAILURE() << "posix_spawn " << args[0] << ": " << std::strerror(err);
            m_pid = -1;
            return false;
        }
        m_pidfd = pidfd_open(m_pid, 0);
        if (m_pidfd < 0) {
            ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
            return false;
        }
        return true;
    }

    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
        if (m_pidfd >= 0) {
            close(m_pidfd);
        }
    }

    // The next line the child writes, without its line end; false at end of
    // output or when the deadline passes.
    bool ReadLine(std::string& line, Clock::time_point deadline) {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            pollfd entry{m_out, POLLIN, 0};
            const int ready = poll(&entry, 1, MsLeft(deadline));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            char chunk[256];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits until the child has ended; returns its wait status, or -1 when it
    // is still running at the deadline.
    int WaitForExit(Clock::time_point deadline) {
        for (;;) {
            pollfd entry{m_pidfd, POLLIN, 0};
            const int ready = poll(&entry, 1, MsLeft(deadline));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return -1;
            }
            break;
        }
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return -1;
        }
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_out = -1;
    bool m_reaped = false;
    std::string m_buffer;
};

struct ExitCase {
    const char* scenario;
    bool answerGet;
};

class ExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitTest, TheProgramEndsWithinASecondOfItsWindow) {
    const ExitCase& c = GetParam();
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    behaviour.answerGet = c.answerGet;
    std::string error;
    auto hub = hubsim::HubSimulator::Start(behaviour, &error);
    ASSERT_NE(hub, nullptr) << error;

    Child driver;
    ASSERT_TRUE(driver.Start({MAROVEL_FAULT_EXIT_DRIVER, hub->SlavePath(), c.scenario}));
    const Clock::time_point deadline = Clock::now() + kScriptPatience;
    std::string line;
    Clock::time_point closingAt;
    bool closing = false;
    while (!closing && driver.ReadLine(line, deadline)) {
        if (line == "send-bytes") {
            ASSERT_TRUE(hub->Write("pending"));
        } else if (line == "flood") {
            ASSERT_TRUE(hub->Flood(uint64_t{1} << 40));
        } else if (line.starts_with("closing ")) {
            closingAt = Clock::now();
            closing = true;
            EXPECT_EQ(line, "closing 1") << "the link should be open as the window closes";
        } else {
            ADD_FAILURE() << "unexpected line from the driver: " << line;
        }
    }
    ASSERT_TRUE(closing) << "the driver never closed its window";
    const int status = driver.WaitForExit(closingAt + 10s);
    const Clock::time_point exitedAt = Clock::now();
    ASSERT_NE(status, -1) << "the program still runs 10 s after its window closed";
    const double exitMs = std::chrono::duration<double, std::milli>(exitedAt - closingAt).count();
    std::printf("%s: the program ended %.1f ms after its window closed\n", c.scenario, exitMs);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(exitMs, kExitBoundMs);

    // The program let go of the port: it can be opened and locked again.
    const int port = open(hub->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0) << std::strerror(errno);
    EXPECT_EQ(flock(port, LOCK_EX | LOCK_NB), 0);
    close(port);
    const auto frames = hub->Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].kind, c.answerGet ? hubsim::FrameKind::kSet : hubsim::FrameKind::kGet);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ExitTest,
                         ::testing::Values(ExitCase{"link-open", true},
                                           ExitCase{"delivery-pending", true},
                                           ExitCase{"flood", true}, ExitCase{"mid-read", false}),
                         [](const auto& info) {
                             std::string name = info.param.scenario;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace marovel::test
