/*
 * Runs a program as a child and reports its exit code, wall time and CPU time. The argument list
 * and the redirections are prepared before the clock starts, so the wall time covers the spawn,
 * the child's life and the wait for it. Errors come back as text in the result, with the exit code
 * left at -1.
 */
#include "cli_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace marovel::bench {

CliChild RunCli(const std::vector<std::string>& args, const std::string& errFile) {
    return RunProgram(MAROVEL_CLI_PROGRAM, args, errFile);
}

CliChild RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& errFile) {
    CliChild child;
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), program);
    std::vector<char*> pointers;
    // The pointers refer into argv's own strings, so argv must not change or go away before the
    // spawn.
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
        child.failure = std::strerror(error);
        return child;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        child.failure = std::string("posix_spawn: ") + std::strerror(spawned);
        return child;
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and hands over the usage of that child, not a running total over
    // earlier ones. A signal may interrupt the wait, which is then simply repeated.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            child.failure = std::string("wait4: ") + std::strerror(errno);
            return child;
        }
    }
    child.wallMs = MsBetween(start, Clock::now());
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    child.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    // A child ended by a signal keeps exit code -1 with an empty failure text.
    if (WIFEXITED(status)) {
        child.exitCode = WEXITSTATUS(status);
    }
    return child;
}

}  // namespace marovel::bench
