// Another process in a test: a child forked to run one function, as another
// program or another user would. It keeps only standard input, output and
// error and its report pipe, so that it holds none of the test's ports (a
// forked child would otherwise share every descriptor the test has open, the
// masters of its pseudo-terminals included). It tells the test what it found
// in lines of text, and stays until the test ends it, or returns an exit code.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace marovel::test {

class ForkedChild {
public:
    // What the child's function may use: its report line to the test.
    class Channel {
    public:
        explicit Channel(int fd) : m_fd(fd) {}
        void Report(std::string_view line) const;  // one line; the newline is added
    private:
        int m_fd;
    };
    // The child's function; its result is the child's exit code.
    using Body = std::function<int(const Channel& channel)>;

    explicit ForkedChild(const Body& body);
    ~ForkedChild();  // kills a child still running, and reaps it
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t Pid() const { return m_pid; }
    // The next line the child reported; "" when none came before the timeout
    // or the child ended.
    std::string Line(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Kills the child with SIGKILL and reaps it: the kernel closes all it held.
    void Kill();
    // Waits for the child to end; its wait status.
    int Wait();

private:
    pid_t m_pid = -1;
    int m_reports = -1;
    std::string m_buffer;
};

// A child that opens the port at `path` without any lock, as another program
// would, under the process name `name`, and holds it until killed; with
// `exclusive` it also sets TIOCEXCL. Null, with a test failure, when the
// child could not open the port.
struct HolderOptions {
    bool asNobody = false;
    bool exclusive = false;
};
std::unique_ptr<ForkedChild> StartPortHolder(const std::string& path, const char* name,
                                             HolderOptions options = {});

// In a child: become uid and gid 65534 (nobody) with no supplementary
// groups, or `gid` instead of 65534. False when the system refuses.
bool DropToNobody(gid_t gid = 65534);

// Stays until killed.
[[noreturn]] void StayUntilKilled();

}  // namespace marovel::test
