/*
 * Forks a program under ptrace, steps it from system call to system call, and kills it at the
 * first write whose descriptor leads into the given folder. The child asks to be traced and stops
 * itself; the parent then sets the trace options, lets it exec and loops on waitpid, resuming
 * stopped threads until the first process ends. A second thread enforces the deadline by killing
 * the child, which also ends that loop. The wait status, the written path and any failure text
 * come back together.
 */
#include "support/killed_at_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace marovel::test {
namespace {

// The tracer reads the descriptor from rdi, the first argument of these calls; a call added here
// must take its descriptor there too.
bool IsWrite(unsigned long long call) {
    return call == SYS_write || call == SYS_pwrite64 || call == SYS_writev || call == SYS_pwritev ||
           call == SYS_pwritev2;
}

// The file a thread's descriptor names, "" when it names none.
std::string DescriptorPath(pid_t tid, unsigned long long fd) {
    const std::string link = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// An exit with 126 before the stop reaches the parent as a program that did not stop. A failed
// exec ends with 127, which shows in the run's status while failure stays empty.
[[noreturn]] void RunTraced(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
        _exit(126);
    }
    // The stop holds the child before its exec until the parent has set the trace options.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0) {
        _exit(126);
    }
    execv(args[0], args.data());
    _exit(127);
}

// Kills pid when the deadline passes first.
class Watchdog {
public:
    Watchdog(pid_t pid, std::chrono::milliseconds timeout)
        : m_thread([this, pid, timeout] {
              std::unique_lock lock(m_mutex);
              // Returns false only when the time is up and m_finished is still unset, so a run
              // that ended in time is not killed.
              if (!m_done.wait_for(lock, timeout, [this] { return m_finished; })) {
                  m_fired = true;
                  kill(pid, SIGKILL);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool Fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_fired{false};
    // Declared last, so that the mutex, the condition and both flags exist before the thread
    // starts to use them.
    std::thread m_thread;
};

}  // namespace

KilledRun RunKilledAtWrite(const std::vector<std::string>& argv, const std::string& folder,
                           std::chrono::milliseconds timeout) {
    KilledRun run;
    const pid_t pid = fork();
    if (pid < 0) {
        run.failure = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        RunTraced(argv);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        run.failure = "the program did not stop for its tracer";
        return run;
    }
    // With TRACEEXEC the exec reports as an event, not as a SIGTRAP to deliver.
    const long options =
        PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0 ||
        ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) {
        run.failure = std::string("ptrace: ") + std::strerror(errno);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    // The slash keeps siblings out: for folder /tmp/a, /tmp/a/x matches and /tmp/ab/x does not.
    const std::string prefix = folder + "/";
    const Watchdog watchdog(pid, timeout);
    // The first process counts as known because its opening SIGSTOP was already taken above; a
    // later one is delivered to it.
    std::set<pid_t> known{pid};
    for (;;) {
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR) {
                continue;
            }
            run.failure = std::string("waitpid: ") + std::strerror(errno);
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid == pid) {
                run.status = status;
                break;
            }
            known.erase(tid);
            continue;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        int deliver = 0;
        const int stop = WSTOPSIG(status);
        // TRACESYSGOOD adds 0x80 to system call stops, which tells them from a real SIGTRAP. A
        // call stops on entry and again on exit; the kill comes at the entry, before the kernel
        // has written anything.
        if (stop == (SIGTRAP | 0x80)) {
            user_regs_struct regs{};
            if (!run.killedAtWrite && ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0 &&
                IsWrite(regs.orig_rax)) {
                const std::string path = DescriptorPath(tid, regs.rdi);
                if (path.compare(0, prefix.size(), prefix) == 0) {
                    run.killedAtWrite = true;
                    run.written = path;
                    kill(pid, SIGKILL);
                }
            }
        } else if ((status >> 16) != 0) {
            // A clone or exec event; a new thread reports its own first stop.
        } else if (stop == SIGSTOP && known.insert(tid).second) {
            // A new thread's first stop is the tracer's, not the program's.
        } else {
            deliver = stop;
        }
        ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
    }
    if (watchdog.Fired()) {
        run.failure = "the program ran past its deadline";
    }
    return run;
}

}  // namespace marovel::test
