#include "support/run_program.h"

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

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        for (int fd : {read, write}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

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

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramEnvironment& env,
                      std::chrono::milliseconds timeout) {
    ProgramRun run;
    Pipe out;
    Pipe err;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.failure = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    out.read = fds[0];
    out.write = fds[1];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.failure = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    err.read = fds[0];
    err.write = fds[1];

    posix_spawn_file_actions_t actions;
    if (const int e = posix_spawn_file_actions_init(&actions); e != 0) {
        run.failure = std::string("posix_spawn_file_actions_init: ") + std::strerror(e);
        return run;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = Environment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.failure = "posix_spawn " + argv[0] + ": " + std::strerror(spawned);
        return run;
    }
    close(out.write);
    out.write = -1;
    close(err.write);
    err.write = -1;

    // Read both until they close, or until the deadline.
    const Clock::time_point deadline = Clock::now() + timeout;
    pollfd entries[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        const int ready = poll(entries, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            run.failure = std::string("poll: ") + std::strerror(errno);
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(entries[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                entries[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            run.failure = std::string("waitpid: ") + std::strerror(errno);
            return run;
        }
    }
    if (WIFEXITED(status) && !run.timedOut) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace marovel::test
