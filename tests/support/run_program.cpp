/*
 * Runs a program in one call through a temporary RunningProgram, whose destructor closes the pipes
 * afterwards.
 */
#include "support/run_program.h"

#include "support/running_program.h"

namespace marovel::test {

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramEnvironment& env,
                      std::chrono::milliseconds timeout) {
    return RunningProgram(argv, env).Finish(timeout);
}

}  // namespace marovel::test
