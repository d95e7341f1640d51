// Runs a program to its end, as a shell would, and keeps what it printed.
//
// The program gets no standard input (or a terminal), the test's
// environment with the changes asked for, and a deadline: one still running then is killed and
// reported as such. Used by the tests of the programs' command lines.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace marovel::test {

struct ProgramRun {
    int exitCode = -1;  // -1 when it did not exit on its own
    int signal = 0;     // the signal that ended it, when one did
    bool timedOut = false;
    std::string out;      // standard output
    std::string err;      // standard error
    std::string failure;  // why it could not be run; empty when it ran
};

struct ProgramEnvironment {
    std::vector<std::string> set;    // "NAME=value"
    std::vector<std::string> unset;  // "NAME"
    // Standard output into this file (such as /dev/full) instead of a pipe
    // the test reads. (The braces keep brace-initialised uses that name
    // only the first members free of warnings.)
    std::string out{};
    // Standard input from this file instead of /dev/null (without a terminal).
    std::string in{};
    // A session of its own, with this terminal as its controlling terminal
    // and standard input, as a shell in a terminal window starts programs.
    std::string terminal{};
    // With a terminal: standard error goes there too (the test reads it
    // from the terminal's other side), as in a terminal window.
    bool errorInTerminal = false;
};

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramEnvironment& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace marovel::test
