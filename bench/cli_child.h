// marovel-cli run as a child of a benchmark, as a shell runs it: from its
// start to its exit, with what it used of the CPU. Its output goes to
// /dev/null, or its standard error to a file kept for a failed run.
#pragma once

#include <string>
#include <vector>

#include "bench_support.h"

namespace marovel::bench {

struct CliChild {
    int exitCode = -1;    // -1 when it could not be run or did not exit
    double wallMs = 0;    // posix_spawn to waitpid
    double cpuMs = 0;     // user + system time of the child
    std::string failure;  // why it could not be run
};

// errFile: where its standard error goes ("" for /dev/null).
CliChild RunCli(const std::vector<std::string>& args, const std::string& errFile = "");
// Any program the same way, by its full path: a bare process start to set
// beside marovel-cli's.
CliChild RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& errFile = "");

}  // namespace marovel::bench
