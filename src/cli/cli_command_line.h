// marovel-cli's command line, read with CLI11: the command words with their
// options, --help on the program and on each command, --version. Options come
// after the command word: `marovel-cli read --port /dev/ttyUSB0`.
#pragma once

#include <string>

#include "cli/cli_request.h"

namespace marovel::cli {

struct CommandLine {
    CliRequest request;
    bool run = false;  // false: print the texts below and end with exitCode
    int exitCode = 0;
    std::string out;  // --help or --version
    std::string err;  // a usage error, with a pointer to --help
};

CommandLine ReadCommandLine(int argc, const char* const* argv);

}  // namespace marovel::cli
