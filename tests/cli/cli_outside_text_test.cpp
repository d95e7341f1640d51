// Text from outside marovel-cli in its output, on the real program: a
// process name that the kernel cut inside a character or that holds an
// escape sequence, and a port path of bytes that are not UTF-8. JSON output
// is always written, with U+FFFD for bytes that are not UTF-8; text meant
// for a terminal shows control characters and such bytes escaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/choice_json.h"
#include "hubsim/hub_simulator.h"
#include "support/forked_child.h"
#include "support/json_lines.h"
#include "support/pty_pair.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace marovel::test {
namespace {

constexpr std::chrono::milliseconds kDeadline{15000};
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

ProgramRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), MAROVEL_CLI_PROGRAM);
    ProgramRun run = RunProgram(args, {}, kDeadline);
    EXPECT_EQ(run.failure, "");
    return run;
}

std::string Contents(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// A port that another process holds under a name of its own choosing: the
// reason the open fails quotes that name.
TEST(CliOutsideText, AHoldersNameIsShownEscapedAndItsJsonIsAlwaysWritten) {
    struct Row {
        const char* name;  // as the holder sets it; the kernel keeps 15 bytes
        std::string shown;
        std::string json;
    };
    const Row rows[] = {
        {"minicom", "minicom", "minicom"},
        // 16 bytes: the last character is cut after two of its three.
        {"a串口串口串", R"(a串口串口\xE4\xB8)", std::string("a串口串口") + kReplacement},
        // Clears the screen and forges a line of its own.
        {"\x1B[2Jx\nforged", R"(\x1B[2Jx\nforged)", "\x1B[2Jx\nforged"},
        // Retitles the window; a C1 CSI in UTF-8.
        {"\x1B]0;t\x07\xC2\x9B"
         "1m",
         R"(\x1B]0;t\x07\u009B1m)",
         "\x1B]0;t\x07\xC2\x9B"
         "1m"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        PtyPair pty;
        const std::unique_ptr<ForkedChild> holder = StartPortHolder(pty.SlavePath(), row.name);
        ASSERT_TRUE(holder);
        const std::string busy =
            "cannot open the port: busy, held by PID " + std::to_string(holder->Pid()) + " (";
        const std::string line = pty.SlavePath() + std::string(": ") + busy + row.shown + ")\n";

        const ProgramRun text = Cli({"read", "--port", pty.SlavePath(), "--wait", "1"});
        EXPECT_EQ(text.exitCode, 3);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, line);

        const ProgramRun json = Cli({"read", "--port", pty.SlavePath(), "--wait", "1", "--json"});
        EXPECT_EQ(json.exitCode, 3);
        EXPECT_EQ(json.err, line);
        const std::vector<ProfileJson> lines = JsonLines(json.out);
        ASSERT_EQ(lines.size(), 1u) << json.out;
        EXPECT_EQ(lines[0]["port"], pty.SlavePath());
        EXPECT_EQ(lines[0]["error"], busy + row.json + ")");
    }
}

// A port named by a path that is not UTF-8 (a link to a simulated hub):
// every command that talks to the hub does its work and reports it, in
// JSON, in a station's log and on the terminal.
TEST(CliOutsideText, APortPathThatIsNotUtf8IsReportedInEveryOutput) {
    const ScratchDir scratch("cli-outside-text");
    const std::string profile = scratch.File("port3.json", R"({"format": "marovel-profile",
        "version": 1, "ports": [{}, {}, {"baud": 115200}, {}]})");
    const std::string log = scratch.Path() + "/units.log";
    const std::string port = scratch.Path() + "/hub\xFF";
    const std::string portJson = scratch.Path() + "/hub" + kReplacement;
    const std::string portShown = scratch.Path() + R"(/hub\xFF)";
    const std::string change = "ports[2].baud: 9600 -> 115200\n";
    struct Row {
        std::vector<std::string> args;  // --port follows
        int exitCode;
        bool json;
        std::string result;  // the JSON line's "result"; "" for none
        std::string said;    // a line on standard error, after the port
        std::string out;     // how standard output begins, for text
    };
    const Row rows[] = {
        {{"read", "--json"}, 0, true, "", "", ""},
        {{"write", profile, "--json"}, 0, true, "written", ": written, read back and verified", ""},
        {{"write", profile}, 0, false, "", ": written, read back and verified", change},
        {{"diff", profile}, 1, false, "", "", change},
        {{"provision", profile, "--count", "1", "--log", log, "--json"},
         0,
         true,
         "written",
         "",
         ""},
        {{"provision", profile, "--count", "1"},
         0,
         false,
         "",
         ": watching for hubs",
         portShown + ": unit 1: written and verified in "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        hubsim::Behaviour always;
        always.alwaysConfigurable = true;
        std::string error;
        const auto hub = hubsim::HubSimulator::Start(always, &error);
        ASSERT_NE(hub, nullptr) << error;
        std::filesystem::remove(port);
        std::filesystem::create_symlink(hub->SlavePath(), port);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--port", port});

        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        if (!row.said.empty()) {
            EXPECT_NE(run.err.find(portShown + row.said + "\n"), std::string::npos) << run.err;
        }
        if (!row.json) {
            EXPECT_TRUE(run.out.starts_with(row.out)) << run.out;
            EXPECT_EQ((run.out + run.err).find(port), std::string::npos) << "the raw path";
            continue;
        }
        const std::vector<ProfileJson> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0]["port"], portJson);
        EXPECT_EQ(lines[0]["exit"], 0);
        if (!row.result.empty()) {
            EXPECT_EQ(lines[0]["result"], row.result);
        } else {
            EXPECT_EQ(lines[0]["profile"]["ports"][2]["baud"], 9600);
        }
        if (row.args[0] == "provision") {
            const std::vector<ProfileJson> logged = JsonLines(Contents(log));
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0], lines[0]);
        }
    }
}

}  // namespace
}  // namespace marovel::test
