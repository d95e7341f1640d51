// marovel-cli: configures a serial hub from the command line, with no window.
#include <iostream>

#include "cli/cli_main.h"

int main(int argc, char** argv) {
    return marovel::cli::RunCli(argc, argv, {std::cout, std::cerr});
}
