/*
 * Starts a child process with its output on pipes, gathers what it prints and turns its wait
 * status into a ProgramRun. The constructor leaves either a positive m_pid or a message in
 * m_failure, and Signal, Finish and the destructor test m_pid before they touch the process.
 * Finish reaps the child and sets m_pid back to -1, so the destructor kills only a child that was
 * not collected. The read ends of the pipes stay with the object until CloseOutput or the
 * destructor.
 */
#include "support/running_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace marovel::test {
namespace {

using Clock = std::chrono::steady_clock;

// An inherited variable named in either list is dropped before the set ones are appended, so no
// name appears twice through a change. With set "LANG=C", an inherited "LANG=de" goes and "LANG=C"
// is added; "LANGUAGE=x" leaves LANG alone because the "=" is compared too.
std::vector<std::string> Environment(const ProgramEnvironment& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        const auto named = [&](const std::string& change) {
            return change == name || change.starts_with(name + "=");
        };
        if (std::none_of(changes.unset.begin(), changes.unset.end(), named) &&
            std::none_of(changes.set.begin(), changes.set.end(), named)) {
            env.push_back(variable);
        }
    }
    env.insert(env.end(), changes.set.begin(), changes.set.end());
    return env;
}

// The pointers borrow the strings' storage, so the vector passed in must outlive them and stay
// unmodified.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    // posix_spawn finds the end of both arrays by this null.
    pointers.push_back(nullptr);
    return pointers;
}

// Resetting to -1 lets CloseOutput and the destructor both close the same member without closing a
// reused descriptor.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const ProgramEnvironment& env) {
    int out[2];
    int err[2];
    // With O_CLOEXEC the child keeps just the copies made by dup2 below. A read end left open in
    // it would keep its writes from failing after CloseOutput.
    if (pipe2(out, O_CLOEXEC) != 0) {
        m_failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        m_failure = std::string("pipe: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return;
    }
    // From here the destructor closes the read ends, so the failure paths below close only the
    // write ends.
    m_out = out[0];
    m_err = err[0];
    posix_spawn_file_actions_t actions;
    if (const int e = posix_spawn_file_actions_init(&actions); e != 0) {
        m_failure = std::string("posix_spawn_file_actions_init: ") + std::strerror(e);
        close(out[1]);
        close(err[1]);
        return;
    }
    posix_spawnattr_t attributes;
    if (const int e = posix_spawnattr_init(&attributes); e != 0) {
        m_failure = std::string("posix_spawnattr_init: ") + std::strerror(e);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        return;
    }
    if (env.terminal.empty()) {
        posix_spawn_file_actions_addopen(
            &actions, STDIN_FILENO, env.in.empty() ? "/dev/null" : env.in.c_str(), O_RDONLY, 0);
    } else {
        // The new session has no terminal yet; the first it opens without
        // O_NOCTTY becomes its controlling terminal (the file actions run
        // after setsid).
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, env.terminal.c_str(), O_RDWR, 0);
    }
    if (env.out.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, env.out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (env.errorInTerminal && !env.terminal.empty()) {
        // File actions run in the order they were added, so standard input is already the terminal
        // here.
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = Environment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    // posix_spawn does not search PATH, and it returns its error number instead of setting errno.
    const int spawned =
        posix_spawn(&m_pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the reads in Finish would never see the end of
    // the output.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        m_pid = -1;
        m_failure = "posix_spawn " + argv[0] + ": " + std::strerror(spawned);
    }
}

RunningProgram::~RunningProgram() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status;
        // The wait is repeated when a signal interrupts it, so that no zombie is left behind.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    CloseFd(m_out);
    CloseFd(m_err);
}

bool RunningProgram::Signal(int signal) const {
    return m_pid > 0 && kill(m_pid, signal) == 0;
}

void RunningProgram::CloseOutput() {
    CloseFd(m_out);
}

ProgramRun RunningProgram::Finish(std::chrono::milliseconds timeout) {
    ProgramRun run;
    run.failure = m_failure;
    if (m_pid <= 0) {
        return run;
    }
    // Read both until they close, or until the deadline.
    const Clock::time_point deadline = Clock::now() + timeout;
    // After CloseOutput m_out is -1; poll ignores negative descriptors and reports no events for
    // them.
    pollfd entries[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = m_out >= 0 ? 2 : 1;  // poll skips a closed one
    while (open > 0) {
        // Worked out anew each round, so steady output cannot extend the deadline. The cast
        // truncates: 0.4 ms left counts as 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(m_pid, SIGKILL);
            break;
        }
        const int ready = poll(entries, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            run.failure = std::string("poll: ") + std::strerror(errno);
            kill(m_pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, since a closed pipe may report POLLHUP without POLLIN;
            // the read then returns 0.
            if (entries[i].fd < 0 || entries[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(entries[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // This only takes the entry out of the poll; the member keeps the descriptor until
                // it is closed.
                entries[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            run.failure = std::string("waitpid: ") + std::strerror(errno);
            m_pid = -1;
            return run;
        }
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    m_pid = -1;
    // After a timeout exitCode stays -1 and signal 0, so that the SIGKILL sent here is not taken
    // for the program's own end.
    if (WIFEXITED(status) && !run.timedOut) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status) && !run.timedOut) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace marovel::test
