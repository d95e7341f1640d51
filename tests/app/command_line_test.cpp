// The window program's own options, taken out of the command line before Qt
// sees it, and the program answering --help and --version without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "res/version.h"
#include "support/run_program.h"

namespace marovel::test {
namespace {

struct Case {
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> ports;
    bool help;
    bool version;
    std::string error;
    std::vector<std::string> left;  // for Qt, in order
};

TEST(WindowOptionsTest, TakesItsOwnOptionsAndLeavesTheRestInOrder) {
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
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"marovel"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const WindowOptions options = TakeWindowOptions(argc, argv.data());
        std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(options.ports, c.ports) << name;
        EXPECT_EQ(options.help, c.help) << name;
        EXPECT_EQ(options.version, c.version) << name;
        EXPECT_EQ(options.error, c.error) << name;
        EXPECT_EQ(left, c.left) << name;
        EXPECT_STREQ(argv[0], "marovel");
        EXPECT_EQ(argv[argc], nullptr) << name;
    }
}

// The program itself, as a user starts it from a terminal with no display.
TEST(WindowProgramTest, AnswersHelpAndVersionWithoutADisplayAndRefusesUnknownArguments) {
    const ProgramEnvironment noDisplay{{}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}};

    const ProgramRun help = RunProgram({MAROVEL_PROGRAM, "--help"}, noDisplay);
    ASSERT_EQ(help.failure, "");
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("--port PATH"), std::string::npos) << help.out;

    const ProgramRun version = RunProgram({MAROVEL_PROGRAM, "--version"}, noDisplay);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, std::string("marovel ") + kVersion + "\n");

    const ProgramRun missing = RunProgram({MAROVEL_PROGRAM, "--port"}, noDisplay);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--port needs a path"), std::string::npos) << missing.err;

    // Qt takes its own options first; what is left is refused before any window.
    const ProgramRun unknown = RunProgram({MAROVEL_PROGRAM, "-platform", "offscreen", "--bogus"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown argument: --bogus"), std::string::npos) << unknown.err;

    const ProgramRun noDisplayAtAll = RunProgram({MAROVEL_PROGRAM}, noDisplay);
    EXPECT_EQ(noDisplayAtAll.exitCode, 1);
    EXPECT_NE(noDisplayAtAll.err.find("cannot open a display"), std::string::npos);
}

}  // namespace
}  // namespace marovel::test
