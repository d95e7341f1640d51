// A program started in the background, as a shell starts one with `&`: the
// test drives what the program talks to meanwhile, may send it a signal,
// and then collects what it printed and how it ended. RunProgram
// (run_program.h) is the same, started and finished in one call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace marovel::test {

class RunningProgram {
public:
    // Starts argv[0] with no standard input and the test's environment
    // changed as asked; Failure() tells when it could not be started.
    explicit RunningProgram(const std::vector<std::string>& argv,
                            const ProgramEnvironment& env = {});
    ~RunningProgram();  // kills and reaps a program still running
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::string& Failure() const { return m_failure; }
    bool Signal(int signal) const;
    // The test stops reading standard output, as `| head -1` does once it
    // has its line: the program's further writes there fail (EPIPE).
    void CloseOutput();

    // Reads its output until it ends, or kills it at the deadline.
    ProgramRun Finish(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_failure;
};

}  // namespace marovel::test
