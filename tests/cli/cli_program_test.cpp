// The marovel-cli program itself, run as a user runs it: what it prints on
// each stream, the files it writes, and its exit codes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/choice_json.h"
#include "config/profile_reader.h"
#include "config/record_codec.h"
#include "config/record_text.h"
#include "link/port_list.h"
#include "support/factory_record.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace marovel::test {
namespace {

// Runs the built command-line program as a child process and compares its exit code, standard
// output and standard error with expected text. The fixture gives a test its own scratch
// directory, writes profile files there from JSON fragments, and starts the program through Cli,
// which hands back the finished run. Expected values come either from the project's own record
// functions, applied to the factory record, or from literal text written next to the case.
// Table-driven tests loop over their cases with expectations that do not stop the loop, so one bad
// case does not hide the next. The message below is shared by two tests, which put a file's path
// in front of it.
const std::string kBadBaud =
    "ports[2].baud: 12345 is not one of 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, "
    "74880, 115200";

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by another and names such as factory.json can be used again.
class CliProgramTest : public ::testing::Test {
protected:
    std::string File(const std::string& name, const std::string& text) {
        return m_scratch.File(name, text);
    }
    // The comma goes in only when there are fields, because a trailing comma would make the JSON
    // invalid. Empty fields thus give a complete profile that states no settings, which the tests
    // use as a valid file.
    static std::string ProfileFileText(const std::string& fields) {
        return R"({"format": "marovel-profile", "version": 1)" +
               (fields.empty() ? std::string() : ", " + fields) + "}";
    }
    std::string ProfileFile(const std::string& name, const std::string& fields) {
        return File(name, ProfileFileText(fields));
    }
    // A file that is missing and one that is empty both come back as an empty string, so a caller
    // that must tell them apart needs another check.
    std::string Contents(const std::string& path) {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    // Takes the arguments without the program's path and puts that in front. A run that could not
    // be carried out is reported here, while the exit code is left to the caller, since many tests
    // expect one other than 0. The check is an EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    static ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), MAROVEL_CLI_PROGRAM);
        ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.failure, "");
        return run;
    }

    // Must stay declared before m_dir: members are initialised in declaration order, and m_dir
    // takes its value from this one.
    const ScratchDir m_scratch{"cli-test"};
    const std::string m_dir = m_scratch.Path();
};

TEST_F(CliProgramTest, FactoryPrintsTheFactoryRecordInEachFormat) {
    const HubConfigRecord factory = FactoryRecord();

    const ProgramRun json = Cli({"factory"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.err, "");
    // The default output is read back as a profile, so the test depends on the values it carries
    // and not on its layout. The ASSERT after it stops the test before a profile that failed to
    // parse is applied.
    const ProfileReading reading = ReadProfile(json.out, "stdout");
    ASSERT_EQ(reading.error, "");
    // Over a record of zeros, so that every factory byte must come from the file.
    EXPECT_EQ(RecordBytes(ApplyProfile(HubConfigRecord{}, reading.profile)), RecordBytes(factory));

    // With -o the same bytes must land in the file and nothing on standard output; comparing with
    // the earlier run avoids a second copy of the expected text.
    const std::string out = m_dir + "/factory.json";
    const ProgramRun toFile = Cli({"factory", "-o", out});
    EXPECT_EQ(toFile.exitCode, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(Contents(out), json.out);

    const ProgramRun text = Cli({"factory", "--format", "text"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, RecordTable(factory));
    const ProgramRun hex = Cli({"factory", "--format", "hex"});
    EXPECT_EQ(hex.exitCode, 0);
    EXPECT_EQ(hex.out, RecordHexDump(factory));
}

TEST_F(CliProgramTest, DiffExitsZeroWhenEqualAndOneWithALinePerDifference) {
    const std::string factory = m_dir + "/factory.json";
    ASSERT_EQ(Cli({"factory", "-o", factory}).exitCode, 0);
    // The empty objects hold the places of the other ports, so the baud rate falls on index 2,
    // counted from 0. They state nothing and so must add no difference of their own.
    const std::string port3 =
        ProfileFile("port3.json", R"("ports": [{}, {}, {"baud": 115200}, {}])");
    const std::string same = ProfileFile("same.json", R"("hub_port": {"parity": "NONE"})");
    const std::string two =
        ProfileFile("two.json", R"("multi_master": true, "hub_port": {"baud": 1200})");
    // The comparison is not symmetric. A field that only the second file states is shown as "(not
    // given)" on the left, but one that only the first states is passed over: port3 against two
    // says nothing of ports[2].baud. Lines do not follow the second file's order either, as
    // two.json names multi_master first and hub_port.baud is still printed first.
    struct Case {
        std::string from, to;
        int exitCode;
        std::string out;
    } cases[] = {
        {factory, factory, 0, ""},
        {factory, same, 0, ""},
        {factory, port3, 1, "ports[2].baud: 9600 -> 115200\n"},
        {factory, two, 1, "hub_port.baud: 9600 -> 1200\nmulti_master: false -> true\n"},
        {port3, two, 1, "hub_port.baud: (not given) -> 1200\nmulti_master: (not given) -> true\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Cli({"diff", c.from, c.to});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.from << " " << c.to << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.from << " " << c.to;
        EXPECT_EQ(run.err, "");
    }
}

// diff of two files with --json is one result like a port's: the files, the
// exit code, the differing lines, and why the exit is not 0. A file that
// stops the run is a result too.
TEST_F(CliProgramTest, DiffOfTwoFilesWithJsonIsOneResultThatSaysWhyItsExitIsNotZero) {
    const std::string factory = m_dir + "/factory.json";
    ASSERT_EQ(Cli({"factory", "-o", factory}).exitCode, 0);
    const std::string two =
        ProfileFile("two.json", R"("multi_master": true, "hub_port": {"baud": 1200})");
    const std::string bad = ProfileFile("bad.json", R"("ports": [{}, {}, {"baud": 12345}, {}])");
    using Json = ProfileJson;
    // A completed comparison names both files and lists the differences, even when the list is
    // empty. A file that cannot be used leaves out the file names and the list, and keeps only the
    // exit code and the error. Json::array() is spelled out because bare braces would not give an
    // empty array.
    struct Case {
        std::string from, to;
        int exitCode;
        Json result;
    } cases[] = {
        {factory, factory, 0,
         Json{{"format", "marovel-result"},
              {"version", 1},
              {"file", factory},
              {"file2", factory},
              {"exit", 0},
              {"differences", Json::array()}}},
        {factory, two, 1,
         Json{{"format", "marovel-result"},
              {"version", 1},
              {"file", factory},
              {"file2", two},
              {"exit", 1},
              {"differences", {"hub_port.baud: 9600 -> 1200", "multi_master: false -> true"}},
              {"error", "2 fields differ"}}},
        {factory, bad, 2,
         Json{{"format", "marovel-result"},
              {"version", 1},
              {"exit", 2},
              {"error", bad + ": " + kBadBaud}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        const ProgramRun run = Cli({"diff", c.from, c.to, "--json"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Compared as text and not as parsed JSON, so the compact spacing and the single line end
        // are part of what is checked.
        EXPECT_EQ(run.out, c.result.dump() + "\n");
    }
}

TEST_F(CliProgramTest, ABadFileEndsTheRunWithItsMessageBeforeAnythingElse) {
    const std::string good = ProfileFile("good.json", "");
    const std::string bad = ProfileFile("bad.json", R"("ports": [{}, {}, {"baud": 12345}, {}])");
    // Only the path is made; the file is never created, which gives the ENOENT case below.
    const std::string missing = m_dir + "/missing.json";
    // A whole profile, then a NUL byte and more: refused as trailing content.
    const std::string nul = File("nul.json", ProfileFileText("") + std::string("\0{garbage", 9));
    // The profile without fields is 43 characters long, so the NUL is at column 44. The length of
    // 9 passed with the literal above is needed, since a string built from the bare pointer would
    // stop at the NUL and leave a valid file.
    const std::string nulMessage =
        nul +
        ": line 1, column 44: syntax error while parsing value - unexpected NUL byte; expected "
        "end of input\n";
    // The bad file is tried in both positions of diff. A directory stands for a path that opens
    // but cannot be read, so it gets a different message from a missing file. System errors are
    // worded through strerror to match the C library in use.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"diff", good, bad}, bad + ": " + kBadBaud + "\n"},
        {{"diff", bad, good}, bad + ": " + kBadBaud + "\n"},
        // The commands that talk to a hub check their file before any port.
        {{"write", bad, "--port", "/dev/null"}, bad + ": " + kBadBaud + "\n"},
        {{"diff", bad, "--port", "/dev/null"}, bad + ": " + kBadBaud + "\n"},
        {{"provision", bad, "--port", "/dev/null"}, bad + ": " + kBadBaud + "\n"},
        {{"diff", good, missing}, missing + ": cannot be opened: " + std::strerror(ENOENT) + "\n"},
        {{"diff", good, m_dir}, m_dir + ": cannot be read: " + std::strerror(EISDIR) + "\n"},
        {{"diff", good, nul}, nulMessage},
        {{"write", nul, "--port", "/dev/null"}, nulMessage},
        {{"provision", nul, "--port", "/dev/null"}, nulMessage},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Cli(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        // The code for an invalid file, not the 3 that the help text gives for a port that cannot
        // be opened; with the exact message, this shows which check came first.
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_EQ(run.err, c.err) << name;
        EXPECT_EQ(run.out, "") << name;
    }
}

TEST_F(CliProgramTest, AnOutputThatCannotBeWrittenIsAFailure) {
    // On Linux /dev/full can be opened but fails writes with ENOSPC, so this reaches the writing
    // step. The folder case below fails earlier, when the file is created, and has its own
    // wording.
    const ProgramRun full = Cli({"factory", "-o", "/dev/full"});
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_EQ(full.err,
              std::string("/dev/full: cannot be written: ") + std::strerror(ENOSPC) + "\n");
    const ProgramRun folder = Cli({"factory", "-o", m_dir + "/no/such/folder.json"});
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_EQ(folder.err,
              m_dir + "/no/such/folder.json: cannot be created: " + std::strerror(ENOENT) + "\n");
}

TEST_F(CliProgramTest, HelpListsTheCommandsAndTheExitCodes) {
    const ProgramRun help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* line :
         {"  0    success", "  1    differences found (diff)",
          "  2    usage error or invalid file, or an output that cannot be written",
          "  3    the port cannot be opened (the reason is printed)",
          "  4    no answer from the hub within --wait",
          "  5    the hub answered something that is not a valid reply",
          "       (or write and provision refused an unusual record: --accept-unusual-record)",
          "  6    the read-back differs after write",
          "  129  stopped because its terminal closed (SIGHUP)", "  130  interrupted",
          "  143  stopped on request (SIGTERM), or by logoff or shutdown"}) {
        // The added line end makes sure nothing follows the expected text on its line.
        EXPECT_NE(help.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    for (const char* command :
         {"ports", "read", "write", "diff", "reset", "factory", "provision"}) {
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        // Each command's own help must repeat the exit codes too; the line for code 6 stands as a
        // sample of that table.
        const ProgramRun own = Cli({command, "--help"});
        EXPECT_EQ(own.exitCode, 0) << command;
        EXPECT_NE(own.out.find(std::string("Usage: marovel-cli ") + command), std::string::npos)
            << own.out;
        EXPECT_NE(own.out.find("  6    the read-back differs after write"), std::string::npos)
            << own.out;
    }
    const ProgramRun read = Cli({"read", "--help"});
    for (const char* option :
         {"--port PORT", "--wait SECONDS", "--trace", "--format", "-o,--output"}) {
        EXPECT_NE(read.out.find(option), std::string::npos) << option;
    }
}

TEST_F(CliProgramTest, AUsageErrorExitsTwoAndSaysWhatIsWrong) {
    const std::string good = ProfileFile("good.json", "");
    // Only a part of the message is compared, so the text around it may change. The /dev/a and
    // /dev/b names need not exist, because these runs must be refused over their arguments alone.
    // The last case puts --port before the command, where it is not accepted.
    struct Case {
        std::vector<std::string> args;
        std::string said;  // a part of the message
    } cases[] = {
        {{}, "A subcommand is required"},
        {{"bogus"},
         "unknown command: bogus (commands: ports, read, write, diff, reset, factory, "
         "provision, units)"},
        {{"diff"}, "FILE is required"},
        {{"diff", good, good, good}, "not expected: " + good},
        {{"diff", good, good, "--port", "/dev/null"},
         "compare two files, or one file with the hub on --port; not both"},
        {{"factory", "--format", "xml"}, "--format: xml not in {json,text,hex}"},
        {{"read", "--wait", "0"}, "--wait: 0 is not a number of seconds above 0 and at most 3600"},
        {{"read", "--port", "/dev/a", "--port", "/dev/a"}, "--port /dev/a is named twice"},
        {{"read", "--port", "/dev/a", "--port", "/dev/b", "-o", m_dir + "/out.json"},
         "read: -o takes the record of one hub"},
        {{"read", "--json", "--format", "text"}, "--json excludes --format"},
        {{"provision", good, "--port", "/dev/a", "--wait=3"}, "not expected: --wait=3"},
        {{"provision", good}, "--port is required"},
        {{"provision", good, "--port", "/dev/a", "--count", "0"},
         "--count: 0 is not a number above 0"},
        {{"--port", "/dev/a", "read"}, "--port"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Cli(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << name << "\n" << run.err;
        EXPECT_EQ(run.out, "") << name;
    }
}

// The program must start where no display libraries are installed.
TEST_F(CliProgramTest, LinksNoQtOrDisplayLibrary) {
    const ProgramRun ldd = RunProgram({"/usr/bin/ldd", MAROVEL_CLI_PROGRAM});
    ASSERT_EQ(ldd.failure, "");
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
    // Shows that ldd really listed libraries; without it, the searches below would also pass on
    // output that names none.
    EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.out;
    // These are name prefixes, so "libX" also catches libX11 and libXext. As ldd follows
    // dependencies, a library pulled in by another one is found as well.
    for (const char* library : {"libQt", "libX", "libxcb", "libGL", "libEGL", "libwayland"}) {
        EXPECT_EQ(ldd.out.find(library), std::string::npos) << ldd.out;
    }
}

// The program itself on the real system, whatever ports it has (a fake
// device tree is cli_ports_test.cpp's).
TEST(CliPortsProgram, ListsTheSystemsPortsAsJson) {
    const ProgramRun run = RunProgram({MAROVEL_CLI_PROGRAM, "ports", "--json"});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> listed;
    const ProfileJson json = ProfileJson::parse(run.out);
    // The listed paths are gathered in the order printed, and the final comparison is of whole
    // vectors, so order and duplicates count. A system without ports passes with two empty lists.
    // A missing key makes at() throw, which fails the test.
    for (const ProfileJson& port : json.at("ports")) {
        listed.push_back(port.at("path"));
        EXPECT_NE(port.at("state"), nullptr);
    }
    std::vector<std::string> system;
    ASSERT_TRUE(ReadSystemPortList(system));
    EXPECT_EQ(listed, system);
}

}  // namespace
}  // namespace marovel::test
