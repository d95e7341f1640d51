// marovel-cli.exe as a user runs it on Windows: the real program started as
// a child process, the registry's port list, the Win32 link on COM1 and the
// simulated hub behind it on the Linux side (marovel-hubsim on the
// pseudo-terminal Wine shows as COM1, its log named in MAROVEL_HUBSIM_LOG).
// Read prints the hub's profile; write sends a partial profile, named in
// Chinese, and the trace shows the exact SET frame, which the hub then
// holds; diff finds a difference without writing; a port that is not there
// fails as the exit codes say.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/trace_log.h"
#include "config/form_values.h"
#include "config/profile_file.h"
#include "config/profile_writer.h"
#include "config/record_codec.h"
#include "link/unique_handle_win32.h"
#include "res/wide_text_win32.h"
#include "support/factory_record.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

// Limit for one child process, not for a whole test; Cli kills a program that runs longer.
constexpr milliseconds kDeadline{20000};

// Binary mode keeps the bytes as they are on disk, carriage returns included. A file that cannot
// be opened gives an empty string, not an error, so a caller that polls can simply read again.
std::string ReadWhole(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Windows' text mode writes line ends as CR LF to standard output.
std::string WithoutCarriageReturns(std::string text) {
    // Drops every carriage return, not only those before a line feed, so a stray one in the output
    // would go unnoticed.
    std::erase(text, '\r');
    return text;
}

struct ProgramRun {
    // Stays at 0xFFFFFFFF when the program could not be started, so such a run is not taken for
    // one that ended with 0.
    DWORD exitCode = ~DWORD{0};
    std::string out;
    std::string err;
};

// Gives each test a scratch folder and runs the program in it. File hands out UTF-8 paths and
// remembers them for TearDown, Cli turns one command line into a ProgramRun, and HubLogWith with
// Frames checks the same exchange from the hub's side.
class CliProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        // GetTempPathW ends its result with a backslash, so the name is appended directly. The
        // process id keeps test programs running at the same time apart.
        m_dir = std::wstring(temp) + L"marovel-cli-" + std::to_wstring(GetCurrentProcessId());
        // Tests in one process share the folder name, so a folder left by an earlier test is
        // accepted.
        ASSERT_TRUE(CreateDirectoryW(m_dir.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        // The folder must be empty before RemoveDirectoryW can remove it. Each Cli call lists
        // out.txt and err.txt again; deleting a name a second time just fails and is ignored.
        for (const std::wstring& file : m_files) {
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW(m_dir.c_str());
    }

    // A file of the test's folder, by its UTF-8 name.
    std::string File(const std::string& name, const std::string& text = {}) {
        const std::wstring path = m_dir + L"\\" + Utf16(name);
        // Listed even when nothing is written here, because the program under test may create the
        // file, as it does with the trace.
        m_files.push_back(path);
        if (!text.empty()) {
            EXPECT_EQ(WriteTextFile(Utf8(path), text), "");
        }
        return Utf8(path);
    }

    // Runs marovel-cli.exe with args, its output and errors in files.
    ProgramRun Cli(const std::vector<std::string>& args) {
        const std::wstring out = Utf16(File("out.txt"));
        const std::wstring err = Utf16(File("err.txt"));
        // The child can use the two files only if their handles are inheritable and CreateProcessW
        // is also told to inherit handles; both settings are needed.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // CREATE_ALWAYS empties what an earlier run left under the same name. FILE_SHARE_READ lets
        // ReadWhole open the file below while this handle is still open.
        const UniqueHandle outFile(CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                               &inherit, CREATE_ALWAYS, 0, nullptr));
        const UniqueHandle errFile(CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                               &inherit, CREATE_ALWAYS, 0, nullptr));
        ProgramRun run;
        if (!outFile.Valid() || !errFile.Valid()) {
            ADD_FAILURE() << "cannot create the output files";
            return run;
        }
        // Arguments are quoted but not escaped, so none may contain a quote or end in a backslash.
        // Backslashes elsewhere pass unchanged, as in \\.\com1.
        std::wstring commandLine = L"\"" + WinePath(MAROVEL_CLI_EXE) + L"\"";
        for (const std::string& arg : args) {
            commandLine += L" \"" + Utf16(arg) + L"\"";
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outFile.Get();
        startup.hStdError = errFile.Get();
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer. With no application name given, the quoted first word names the program.
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process)) {
            ADD_FAILURE() << "cannot start marovel-cli.exe: error " << GetLastError();
            return run;
        }
        const UniqueHandle child(process.hProcess);
        const UniqueHandle thread(process.hThread);
        // The output is complete only once the child has ended, so the files are read after this
        // wait. After a timeout the run still goes on to collect what was printed, which helps
        // explain the failure.
        if (WaitForSingleObject(child.Get(), static_cast<DWORD>(kDeadline.count())) !=
            WAIT_OBJECT_0) {
            TerminateProcess(child.Get(), 99);
            ADD_FAILURE() << "marovel-cli.exe did not end in time";
        }
        GetExitCodeProcess(child.Get(), &run.exitCode);
        run.out = WithoutCarriageReturns(ReadWhole(out));
        run.err = WithoutCarriageReturns(ReadWhole(err));
        return run;
    }

    // The simulated hub's log, once it shows count frames of kind ("SET", "GET").
    std::string HubLogWith(const std::string& kind, size_t count) {
        const char* path = std::getenv("MAROVEL_HUBSIM_LOG");
        if (path == nullptr) {
            ADD_FAILURE() << "MAROVEL_HUBSIM_LOG is not set (tests/win32/with_hubsim.sh sets it)";
            return {};
        }
        std::string log;
        // The hub writes its log from another process, so the whole file is read anew on each try.
        // The result of the wait is ignored: after five seconds the last text read is returned,
        // and the caller's own count shows what is lacking.
        PumpUntil(milliseconds(5000), [&] {
            log = ReadWhole(WinePath(path));
            return Frames(log, kind) >= count;
        });
        return log;
    }
    static size_t Frames(const std::string& log, const std::string& kind) {
        size_t count = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            // "+0.123 s  SET     ..." or "+0.123 s  GET"
            const size_t at = line.find(" s  ");
            // The marker is four characters long, so the kind starts at at + 4: in "+0.123 s  GET"
            // the marker is at 6 and GET at 10. Only the start of the word is compared, and a line
            // without the marker adds 0.
            count += at != std::string::npos && line.compare(at + 4, kind.size(), kind) == 0;
        }
        return count;
    }

    std::wstring m_dir;
    std::vector<std::wstring> m_files;
};

std::string SetFrameTrace(const HubConfigRecord& record) {
    const SetFrame frame = MakeSetFrame(record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    const std::string indent(14, ' ');
    // The size is spelled out while the bytes come from sizeof frame, so a frame of another length
    // no longer matches. The indent is added once for the first line and passed to HexLines for
    // the others.
    return "sent 108 bytes\n" + indent + cli::HexLines({bytes, sizeof frame}, indent) + "\n";
}

// Needs a hub that still holds the factory record and a log without any SET; the steps then build
// on each other's state.
TEST_F(CliProgramTest, ReadPrintsTheHubsProfileAndWriteSendsAPartialProfileThatDiffThenFinds) {
    const ProgramRun read = Cli({"read", "--port", "COM1"});
    EXPECT_EQ(read.exitCode, static_cast<DWORD>(cli::kExitSuccess)) << read.err;
    EXPECT_EQ(read.out, WriteProfile(FactoryRecord()).text);

    // A name in Chinese: the program and its files take UTF-16 names.
    const std::string port3 = File("端口三.json", R"({"format": "marovel-profile", "version": 1,
                                                  "ports": [{}, {}, {"baud": 115200}, {}]})");
    const std::string trace = File("跟踪.txt");
    const ProgramRun write = Cli({"write", "--port", "COM1", "--trace", trace, port3});
    EXPECT_EQ(write.exitCode, static_cast<DWORD>(cli::kExitSuccess)) << write.err;
    EXPECT_EQ(write.out, "ports[2].baud: 9600 -> 115200\n");
    HubConfigRecord written = FactoryRecord();
    // The record holds a list position, not the rate: 115200 is position 9.
    written.port3.baudIndex = 9;
    const std::string traced = WithoutCarriageReturns(ReadWhole(Utf16(trace)));
    EXPECT_NE(traced.find(SetFrameTrace(written)), std::string::npos) << traced;
    EXPECT_EQ(Frames(HubLogWith("SET", 1), "SET"), 1u);

    // What the hub holds now is the record the frame carried.
    const ProgramRun readBack = Cli({"read", "--port", "COM1"});
    EXPECT_EQ(readBack.exitCode, static_cast<DWORD>(cli::kExitSuccess)) << readBack.err;
    EXPECT_EQ(readBack.out, WriteProfile(written).text);

    // The hub holds 115200 by now, so asking for 9600 must differ; the hub's value is printed
    // first, the profile's second.
    const std::string slower = File("slower.json", R"({"format": "marovel-profile", "version": 1,
                                                    "ports": [{}, {}, {"baud": 9600}, {}]})");
    const ProgramRun diff = Cli({"diff", "--port", "COM1", slower});
    EXPECT_EQ(diff.exitCode, static_cast<DWORD>(cli::kExitDifferent)) << diff.err;
    EXPECT_EQ(diff.out, "ports[2].baud: 115200 -> 9600\n");
    const ProgramRun same = Cli({"diff", "--port", "COM1", port3});
    EXPECT_EQ(same.exitCode, static_cast<DWORD>(cli::kExitSuccess)) << same.err;
    EXPECT_EQ(same.out, "");
    // diff only reads: still the one SET.
    EXPECT_EQ(Frames(HubLogWith("GET", 4), "SET"), 1u);
}

TEST_F(CliProgramTest, ProvisionWritesTheHubOnCom1AndAppendsItToItsLog) {
    const std::string profile = File("批量.json", R"({"format": "marovel-profile", "version": 1,
                                                  "ports": [{"baud": 57600}, {}, {}, {}]})");
    // The earlier line shows whether provision appends or overwrites.
    const std::string log = File("记录.jsonl", "{\"earlier\": true}\n");
    const ProgramRun run =
        Cli({"provision", "--port", "COM1", "--count", "1", "--log", log, profile});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(cli::kExitSuccess)) << run.err;
    const std::string lines = WithoutCarriageReturns(ReadWhole(Utf16(log)));
    // A search from position 0 tests the beginning only: the old line must be intact and a new
    // object must follow it directly.
    ASSERT_EQ(lines.rfind("{\"earlier\": true}\n{", 0), 0u) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    // The fields are matched as plain text, so a space after a colon would fail the test, while
    // their order does not matter.
    for (const char* field : {R"("port":"COM1")", R"("result":"written")", R"("exit":0)",
                              R"("unit":1)", R"("by_id":null)"}) {
        EXPECT_NE(lines.find(field), std::string::npos) << field << " in " << lines;
    }
    const ProgramRun diff = Cli({"diff", "--port", "COM1", profile});
    EXPECT_EQ(diff.exitCode, static_cast<DWORD>(cli::kExitSuccess)) << diff.out << diff.err;
}

TEST_F(CliProgramTest, PortsListsTheRegistrysPortsAndAPortThatIsNotThereIsUnavailable) {
    const ProgramRun ports = Cli({"ports"});
    EXPECT_EQ(ports.exitCode, static_cast<DWORD>(cli::kExitSuccess)) << ports.err;
    // Only the start is fixed: COM1 must come first, whatever follows it.
    EXPECT_EQ(ports.out.rfind("COM1  ", 0), 0u) << ports.out;

    const ProgramRun missing = Cli({"read", "--port", "COM9", "--wait", "1"});
    EXPECT_EQ(missing.exitCode, static_cast<DWORD>(cli::kExitPortUnavailable));
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("COM9: ", 0), 0u) << missing.err;

    // The second spelling differs in prefix and letter case yet names the same device, so it
    // counts as a repeated port and a usage error.
    const ProgramRun twice = Cli({"read", "--port", "COM1", "--port", "\\\\.\\com1"});
    EXPECT_EQ(twice.exitCode, static_cast<DWORD>(cli::kExitUsage));
    EXPECT_EQ(twice.err, "--port \\\\.\\com1 is the same port as COM1\n");
}

}  // namespace
}  // namespace marovel::test
