// marovel-cli as a function, so that tests can run its commands in the
// test's own process: reads the command line, checks every file it names,
// then runs the command. Returns the exit code (exit_codes.h).
#pragma once

#include "cli/cli_streams.h"

namespace marovel::cli {

int RunCli(int argc, const char* const* argv, CliStreams streams);

}  // namespace marovel::cli
