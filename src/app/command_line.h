// The window program's command line.
//
//   marovel [--port PATH]... [--lang zh|en] [Qt options] [PROFILE]
//
// --port adds a port that the system's list does not offer (a
// pseudo-terminal such as the simulated hub's, a /dev/serial/by-id link, a
// port made by socat); the first one is selected when the window opens.
// --lang chooses the window's language over the environment's. --help and
// --version are answered before any display is needed. Everything else is
// left in place for Qt, which takes its own options (-platform, -display,
// ...); of what Qt leaves, one argument that is not an option names a profile
// to load into the form (a file opened with the program); anything more is an
// error (UnknownArguments).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "res/ui_language.h"

namespace marovel {

struct WindowOptions {
    std::vector<std::string> ports;      // --port, in the order given
    std::optional<UiLanguage> language;  // --lang
    bool help = false;
    bool version = false;
    std::string error;  // a usage error, such as "--port needs a path"
};

// Reads and removes the program's own options from argv (argc is updated),
// leaving the program name and everything else in order.
WindowOptions TakeWindowOptions(int& argc, char** argv);

// Takes the profile argument out of what the toolkit left: the first
// argument that is not an option. Empty when there is none.
std::string TakeProfileArgument(int& argc, char** argv);

// Arguments after the program name that nobody took, joined by spaces.
std::string UnknownArguments(int argc, char** argv);

// The text of --help, ending in a line end.
std::string WindowUsage();

}  // namespace marovel
