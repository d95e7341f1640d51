// marovel-cli: configures a serial hub from the command line, with no window.
#include <signal.h>

#include <iostream>

#include "cli/cli_main.h"

int main(int argc, char** argv) {
    // A reader that has gone (`| head -1`) or a file size limit must not kill
    // the program in the middle of a write to a hub: the write fails instead
    // (EPIPE, EFBIG), is reported, and the program ends as it should.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return marovel::cli::RunCli(argc, argv, {std::cout, std::cerr});
}
