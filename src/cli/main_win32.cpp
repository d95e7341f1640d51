// marovel-cli on Windows: the arguments as UTF-16 from the system, handed on
// as UTF-8, and a console that shows UTF-8 output as it is.
#include <fcntl.h>
#include <io.h>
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
    // A profile read from standard input (-) is taken byte for byte: in text
    // mode a Ctrl-Z would end it early. Without a standard input the switch
    // fails, and reading it then says so.
    static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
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
