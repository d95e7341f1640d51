/*
 * Splits the command line in stages, editing argc and argv in place so that each stage sees only
 * what earlier ones left. The program's own options come out first, then Qt takes its own, then
 * one profile path is removed, and whatever remains is reported as unknown. No state is kept
 * between the calls, so the caller must keep that order.
 */
#include "app/command_line.h"

#include <string_view>

namespace marovel {

// Parsing goes on after a usage error, and a later error replaces an earlier one. Repeated --port
// values add up, while the last --lang wins.
WindowOptions TakeWindowOptions(int& argc, char** argv) {
    WindowOptions options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                options.error = "--port needs a path";
                // Skips an empty value along with its option, so that it is not left in argv; when
                // --port came last there is nothing to skip.
                i += i + 1 < argc ? 1 : 0;
                continue;
            }
            options.ports.emplace_back(argv[++i]);
        } else if (arg.starts_with("--port=")) {
            const std::string_view path = arg.substr(7);
            if (path.empty()) {
                options.error = "--port needs a path";
                continue;
            }
            options.ports.emplace_back(path);
        } else if (arg == "--lang" || arg.starts_with("--lang=")) {
            std::string_view name;
            if (arg == "--lang") {
                // A missing value becomes an empty name and is left to the parser below to judge.
                name = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
            } else {
                name = arg.substr(7);
            }
            options.language = ParseUiLanguage(name);
            if (!options.language) {
                options.error = "--lang takes zh or en";
            }
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            // kept never passes i, so the compaction overwrites only entries already read: with
            // "--version -platform xcb", entries 2 and 3 move to 1 and 2, and argc becomes 3.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

// Must run after Qt has removed its options; before that, the "xcb" of "-platform xcb" would be
// taken for the profile.
std::string TakeProfileArgument(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' && argv[i][0] != '\0') {
            std::string profile = argv[i];
            for (int j = i; j + 1 < argc; ++j) {
                argv[j] = argv[j + 1];
            }
            // The shift leaves the last pointer twice; this drops the duplicate and keeps argv
            // null-terminated.
            argv[--argc] = nullptr;
            return profile;
        }
    }
    return {};
}

std::string UnknownArguments(int argc, char** argv) {
    std::string unknown;
    for (int i = 1; i < argc; ++i) {
        if (!unknown.empty()) {
            unknown += ' ';
        }
        unknown += argv[i];
    }
    return unknown;
}

std::string WindowUsage() {
    return "Usage: marovel [--port PATH]... [--lang zh|en] [PROFILE]\n"
           "\n"
           "Configures a serial hub from a window. Connect the hub's hub port to a serial\n"
           "port of this PC, pick that port in the list, then press 设置 (Set) to write the\n"
           "form into the hub or 读取 (Read) to read the hub's configuration. The hub takes\n"
           "configuration only in the first 3 seconds after it powers up.\n"
           "\n"
           "PROFILE, a profile file as marovel-cli writes it, is loaded into the form as\n"
           "the window opens, as the window menu's load item does.\n"
           "\n"
           "Options:\n"
           "  --port PATH  also list PATH in the port list, after the system's ports, and\n"
           "               select the first such PATH at start: for ports the system does\n"
           "               not list, such as a pseudo-terminal (the simulated hub's), a\n"
           "               /dev/serial/by-id link or a port made by socat. May be repeated.\n"
           "  --lang zh|en the window's language: Chinese or English (by default English\n"
           "               when the user's language is English, else Chinese)\n"
           "  -h, --help   print this help and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Qt's own options, such as -platform or -display, are accepted too.\n";
}

}  // namespace marovel
