// The window program's own options, taken out of the command line before Qt
// sees it, and the program answering --help and --version without a display.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "res/version.h"
#include "support/run_program.h"

namespace marovel::test {
namespace {

// One command line with all that is expected of it. The default for language lets a row leave it
// out, which means that no language was chosen.
struct Case {
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> ports;
    bool help;
    bool version;
    std::string error;
    std::vector<std::string> left;  // for Qt, in order
    std::optional<UiLanguage> language = {};
};

TEST(WindowOptionsTest, TakesItsOwnOptionsAndLeavesTheRestInOrder) {
    // An unknown option is no error at this stage: --bogus and its value are expected back in
    // left. An empty value counts as a missing one in both spellings, --port= and --port "". A row
    // with an error expects no ports and no language.
    const Case cases[] = {
        {{}, {}, false, false, "", {}},
        {{"--port", "/dev/pts/3"}, {"/dev/pts/3"}, false, false, "", {}},
        {{"--port=/dev/pts/3", "--port", "/dev/serial/by-id/usb-x"},
         {"/dev/pts/3", "/dev/serial/by-id/usb-x"},
         false,
         false,
         "",
         {}},
        {{"-platform", "offscreen", "--port", "/dev/pts/4", "-display", ":1"},
         {"/dev/pts/4"},
         false,
         false,
         "",
         {"-platform", "offscreen", "-display", ":1"}},
        {{"--help"}, {}, true, false, "", {}},
        {{"-h", "--version"}, {}, true, true, "", {}},
        {{"--port"}, {}, false, false, "--port needs a path", {}},
        {{"--port="}, {}, false, false, "--port needs a path", {}},
        {{"--port", ""}, {}, false, false, "--port needs a path", {}},
        {{"--bogus", "x"}, {}, false, false, "", {"--bogus", "x"}},
        {{"--lang", "en", "a.json"}, {}, false, false, "", {"a.json"}, UiLanguage::kEnglish},
        {{"--lang=zh"}, {}, false, false, "", {}, UiLanguage::kChinese},
        {{"--lang", "fr"}, {}, false, false, "--lang takes zh or en", {}},
        {{"--lang"}, {}, false, false, "--lang takes zh or en", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"marovel"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        // These pointers lead into storage's strings, so storage must be complete before they are
        // taken and must not change size while argv is in use.
        std::vector<char*> argv;
        for (std::string& s : storage) {
            argv.push_back(s.data());
        }
        // Ends the array as main's argv ends, without being counted: {"--lang=zh"} gives an argc
        // of 2 and three entries.
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        // Changes argc and argv in place, so the lines below see only what is left. The row with
        // -platform, --port and -display goes in with an argc of 7 and comes out with 5.
        const WindowOptions options = TakeWindowOptions(argc, argv.data());
        std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
        // All rows run in one test, so each check names its row by the arguments.
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(options.ports, c.ports) << name;
        EXPECT_EQ(options.help, c.help) << name;
        EXPECT_EQ(options.version, c.version) << name;
        EXPECT_EQ(options.error, c.error) << name;
        EXPECT_EQ(left, c.left) << name;
        EXPECT_EQ(options.language, c.language) << name;
        EXPECT_STREQ(argv[0], "marovel");
        // The null pointer has to move down with the arguments: it is looked for at the new,
        // smaller argc, not at its old place.
        EXPECT_EQ(argv[argc], nullptr) << name;
    }
}

// What is left after Qt: one argument that is not an option is the profile
// (a file opened with the program); whatever else is left stays an error.
TEST(WindowOptionsTest, TakesOneProfileArgumentAndLeavesTheRest) {
    struct ProfileCase {
        std::vector<std::string> args;
        std::string profile;
        std::vector<std::string> left;
    };
    // The profile need not come first, and its name must come back unchanged, with its space and
    // non-ASCII letters. Only the first argument without a leading '-' is taken, so b.json stays
    // behind a.json, and "-x" alone gives no profile.
    const ProfileCase cases[] = {
        {{}, "", {}},
        {{"hub.json"}, "hub.json", {}},
        {{"--bogus", "/tmp/配置 1.json"}, "/tmp/配置 1.json", {"--bogus"}},
        {{"a.json", "b.json"}, "a.json", {"b.json"}},
        {{"-x"}, "", {"-x"}},
    };
    for (const ProfileCase& c : cases) {
        std::vector<std::string> storage = {"marovel"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const std::string name = ::testing::PrintToString(c.args);
        // This call must come before the check of what is left, since it shortens argv: {"a.json",
        // "b.json"} goes from an argc of 3 to 2. Without a profile, argc stays the same.
        EXPECT_EQ(TakeProfileArgument(argc, argv.data()), c.profile) << name;
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + argc), c.left) << name;
        EXPECT_EQ(argv[argc], nullptr) << name;
    }
}

// The window's language from the environment, in the order gettext reads
// it; the C and POSIX locales and unset variables give Chinese, the source.
TEST(WindowLanguageTest, ComesFromTheFirstSetLocaleVariable) {
    struct LanguageCase {
        std::map<std::string, std::string> env;
        UiLanguage language;
    };
    // Rows with two variables fix the precedence: LC_ALL beats LC_MESSAGES and LANG, LC_MESSAGES
    // beats LANG, and LANGUAGE beats LANG unless it is empty. In a LANGUAGE list the first entry
    // decides both rows, "en:zh" and "zh_CN:en". LC_ALL=POSIX gives Chinese although LANG is
    // English, so a later variable is not consulted. "eo" guards against a match on the first
    // letter alone.
    const LanguageCase cases[] = {
        {{}, UiLanguage::kChinese},
        {{{"LANG", "C.UTF-8"}}, UiLanguage::kChinese},
        {{{"LANG", "C"}}, UiLanguage::kChinese},
        {{{"LC_ALL", "POSIX"}, {"LANG", "en_US.UTF-8"}}, UiLanguage::kChinese},
        {{{"LANG", "en_GB.UTF-8"}}, UiLanguage::kEnglish},
        {{{"LANG", "zh_CN.UTF-8"}}, UiLanguage::kChinese},
        {{{"LANG", "de_DE.UTF-8"}}, UiLanguage::kChinese},
        {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, UiLanguage::kEnglish},
        {{{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, UiLanguage::kChinese},
        {{{"LANGUAGE", "en:zh"}, {"LANG", "zh_CN.UTF-8"}}, UiLanguage::kEnglish},
        {{{"LANGUAGE", "zh_CN:en"}, {"LANG", "en_US.UTF-8"}}, UiLanguage::kChinese},
        {{{"LANGUAGE", ""}, {"LANG", "en"}}, UiLanguage::kEnglish},
        {{{"LANG", "eo.UTF-8"}}, UiLanguage::kChinese},
    };
    for (const LanguageCase& c : cases) {
        // The lambda below captures nothing, so it can serve as a plain function pointer, and it
        // reaches the current row through this static. The assignment stands apart because a
        // static's initialiser runs only once, which would keep the first row for all.
        static const std::map<std::string, std::string>* env = nullptr;
        env = &c.env;
        const UiLanguage language = UiLanguageFromEnvironment([](const char* name) -> const char* {
            const auto found = env->find(name);
            // Answers as getenv does: null for an unset variable, while one set to "" gives an
            // empty string. The row with an empty LANGUAGE needs that difference. The pointer
            // stays valid because the row's map outlives the call.
            return found == env->end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(language, c.language) << ::testing::PrintToString(c.env);
    }
    // In a Windows language id the low 10 bits are the language and the rest the region. 0x0409
    // and 0x0809 share 0x09, so both are English; 0x0407 has 0x07, German, and falls back to
    // Chinese.
    EXPECT_EQ(UiLanguageFromLangId(0x0409), UiLanguage::kEnglish);  // en-US
    EXPECT_EQ(UiLanguageFromLangId(0x0809), UiLanguage::kEnglish);  // en-GB
    EXPECT_EQ(UiLanguageFromLangId(0x0804), UiLanguage::kChinese);  // zh-CN
    EXPECT_EQ(UiLanguageFromLangId(0x0407), UiLanguage::kChinese);  // de-DE
}

// The program itself, as a user starts it from a terminal with no display.
TEST(WindowProgramTest, AnswersHelpAndVersionWithoutADisplayAndRefusesUnknownArguments) {
    // QT_QPA_PLATFORM is named along with the two display variables because a value such as
    // offscreen would let Qt start without a display, and the last case below would not fail as
    // expected.
    const ProgramEnvironment noDisplay{{}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}};

    const ProgramRun help = RunProgram({MAROVEL_PROGRAM, "--help"}, noDisplay);
    // An ASSERT, so the test ends here when the run itself failed and there is no exit code or
    // output worth checking.
    ASSERT_EQ(help.failure, "");
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("--port PATH"), std::string::npos) << help.out;

    const ProgramRun version = RunProgram({MAROVEL_PROGRAM, "--version"}, noDisplay);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    // The whole output is compared, so anything else printed to standard output would fail this.
    EXPECT_EQ(version.out, std::string("marovel ") + kVersion + "\n");

    const ProgramRun missing = RunProgram({MAROVEL_PROGRAM, "--port"}, noDisplay);
    // Refused arguments end with 2 and a missing display with 1. Getting 2 here, with no display
    // to be had, shows that the options are judged first.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--port needs a path"), std::string::npos) << missing.err;

    // Qt takes its own options first; what is left is refused before any window.
    const ProgramRun unknown = RunProgram({MAROVEL_PROGRAM, "-platform", "offscreen", "--bogus"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown argument: --bogus"), std::string::npos) << unknown.err;

    const ProgramRun badLanguage = RunProgram({MAROVEL_PROGRAM, "--lang", "fr"}, noDisplay);
    EXPECT_EQ(badLanguage.exitCode, 2);
    EXPECT_NE(badLanguage.err.find("--lang takes zh or en"), std::string::npos) << badLanguage.err;

    // One profile is taken; a second file is still refused before any window.
    const ProgramRun twoFiles =
        RunProgram({MAROVEL_PROGRAM, "-platform", "offscreen", "a.json", "b.json"});
    // a.json was taken as the profile, so the message names b.json, the first argument left over.
    EXPECT_EQ(twoFiles.exitCode, 2);
    EXPECT_NE(twoFiles.err.find("unknown argument: b.json"), std::string::npos) << twoFiles.err;

    // With no arguments there is nothing to answer or refuse, so the program gets as far as
    // opening a display.
    const ProgramRun noDisplayAtAll = RunProgram({MAROVEL_PROGRAM}, noDisplay);
    EXPECT_EQ(noDisplayAtAll.exitCode, 1);
    EXPECT_NE(noDisplayAtAll.err.find("cannot open a display"), std::string::npos);
}

}  // namespace
}  // namespace marovel::test
