// Marovel on Windows: configures a serial hub from one dialog window.
//
// A window program has no console of its own: --help, --version and usage
// errors are written to the console of the program that started it (a
// command prompt), or shown in a box when there is none.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/marovel_app.h"
#include "res/ui_language.h"
#include "res/version.h"
#include "res/wide_text_win32.h"
#include "toolkit/window_toolkit.h"

namespace {

// Writes to the parent's console when there is one and shows a box in the remaining cases.
// WriteConsoleW accepts only a console handle, so a stream redirected to a file or pipe makes it
// fail and the text goes to the box too.
void Tell(const std::string& text, bool error) {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        const std::wstring wide = marovel::Utf16(text);
        DWORD written = 0;
        if (out != nullptr && out != INVALID_HANDLE_VALUE &&
            WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
            return;
        }
    }
    MessageBoxW(nullptr, marovel::Utf16(text).c_str(),
                marovel::Utf16(marovel::kApplicationTitle).c_str(),
                MB_OK | (error ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    // When the split fails, wide is null: the loop is skipped and args stays empty.
    for (int i = 0; wide != nullptr && i < count; ++i) {
        args.push_back(marovel::Utf8(wide[i]));
    }
    // One LocalFree releases the pointers and their strings together. By now args holds UTF-8
    // copies.
    if (wide != nullptr) {
        LocalFree(wide);
    }
    // The parsers below thus get a program name in argv[0] and an argc of at least 1.
    if (args.empty()) {
        args.emplace_back("marovel");
    }
    // These pointers lead into the strings of args, so args must not grow or change while argv is
    // in use. The closing null follows the C convention for argv and is not counted in argc.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());

    const marovel::WindowOptions options = marovel::TakeWindowOptions(argc, argv.data());
    if (!options.error.empty()) {
        Tell("marovel: " + options.error + " (see marovel --help)\n", true);
        return 2;
    }
    if (options.help) {
        std::string usage = marovel::WindowUsage();
        // Without that heading find returns npos, and substr then keeps the whole text.
        usage = usage.substr(0, usage.find("\nQt's own options"));
        Tell(usage, false);
        return 0;
    }
    if (options.version) {
        Tell(std::string("marovel ") + marovel::kVersion + "\n", false);
        return 0;
    }
    // The check for unknown arguments comes after both calls that pick out known ones. A usage
    // error ends with 2 before any window exists.
    const std::string profile = marovel::TakeProfileArgument(argc, argv.data());
    const std::string unknown = marovel::UnknownArguments(argc, argv.data());
    if (!unknown.empty()) {
        Tell("marovel: unknown argument: " + unknown + " (see marovel --help)\n", true);
        return 2;
    }
    // A language given as an option wins over the user's Windows display language. It is set
    // before the dialog is created.
    marovel::SetUiLanguage(
        options.language.value_or(marovel::UiLanguageFromLangId(GetUserDefaultUILanguage())));
    marovel::PrepareApplication();
    // The first port named is the one to select. The test for empty is needed because front() on
    // an empty vector is undefined.
    marovel::MarovelApp app(marovel::WithExtraPorts(marovel::SystemPortListSource(), options.ports),
                            options.ports.empty() ? std::string() : options.ports.front(), profile);
    app.InitInstance();
    return 0;
}
