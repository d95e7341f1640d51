// Marovel: configures a serial hub from one dialog window.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/display_check.h"
#include "app/marovel_app.h"
#include "res/ui_language.h"
#include "res/version.h"

// Ends with 2 for a bad command line, 1 when no display can be opened, and 0 after help, version
// or the window.
int main(int argc, char** argv) {
    // Answered before anything needs a display.
    const marovel::WindowOptions options = marovel::TakeWindowOptions(argc, argv);
    // Tested before help and version, so a usage error wins even when --help is also given.
    if (!options.error.empty()) {
        std::fprintf(stderr, "marovel: %s (see marovel --help)\n", options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(marovel::WindowUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("marovel %s\n", marovel::kVersion);
        return 0;
    }

    // Built before QApplication because it reads -platform and -display, which Qt then removes
    // from argv. It sits on the heap so that its connection can be closed before main ends.
    auto check = std::make_unique<marovel::DisplayCheck>(argc, argv);
    if (!check->Problem().empty()) {
        std::fprintf(stderr, "marovel: cannot open a display (%s); run it in a desktop session\n",
                     check->Problem().c_str());
        return 1;
    }
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    check.reset();                         // Qt has its own connection now
    const std::string profile = marovel::TakeProfileArgument(argc, argv);
    const std::string unknown = marovel::UnknownArguments(argc, argv);
    if (!unknown.empty()) {
        std::fprintf(stderr, "marovel: unknown argument: %s (see marovel --help)\n",
                     unknown.c_str());
        return 2;
    }
    // The environment is consulted even when --lang was given, since value_or evaluates its
    // argument first; the option still wins.
    marovel::SetUiLanguage(options.language.value_or(marovel::UiLanguageFromEnvironment(
        [](const char* name) -> const char* { return std::getenv(name); })));
    marovel::PrepareApplication();

    // The first --port path is the one to select at start; the test for an empty list is needed
    // because front() on an empty vector is undefined.
    marovel::MarovelApp app(marovel::WithExtraPorts(marovel::SystemPortListSource(), options.ports),
                            options.ports.empty() ? std::string() : options.ports.front(), profile);
    app.InitInstance();
    return 0;
}
