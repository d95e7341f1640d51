// A program killed in the middle of writing a file, at a point chosen
// exactly rather than by luck: it runs under ptrace, and at the first write
// (write, pwrite, writev) to a file in a given folder it gets SIGKILL before
// the write is done. What it leaves behind is what a power cut or a kill at
// that moment leaves. x86-64 Linux, as the project's test machines are.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace marovel::test {

struct KilledRun {
    bool killedAtWrite = false;  // the kill came at a write into the folder
    std::string written;         // the path of the file it was writing
    int status = 0;              // its wait status
    std::string failure;         // why it could not be run or traced
};

// Runs argv (standard input, output and error on /dev/null) until it ends or
// writes into folder; a program still running after timeout is killed and
// reported in failure.
KilledRun RunKilledAtWrite(const std::vector<std::string>& argv, const std::string& folder,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace marovel::test
