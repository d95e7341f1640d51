// marovel-cli on Windows: the arguments as UTF-16 from the system, handed on
// as UTF-8, and a console that shows UTF-8 output as it is.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "res/wide_text_win32.h"

int wmain(int argc, wchar_t** wargv) {
    // Only a console window reads the code page; a pipe or a file gets the
    // bytes unchanged either way.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(marovel::Utf8(wargv[i]));
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    return marovel::cli::RunCli(argc, argv.data(), {std::cout, std::cerr});
}
