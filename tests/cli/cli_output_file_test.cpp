// The files marovel-cli writes with -o (read, factory), under a full disk
// and a kill in the middle of the write: the file named holds the old
// profile whole or the new one, never a part. A file size limit stops the
// program's write partway at a set size, as a full disk does (the write
// fails with EFBIG); the kill comes at the program's first write into the
// file's folder, under a tracer.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/profile_writer.h"
#include "config/record_codec.h"
#include "config/record_text.h"
#include "hubsim/hub_simulator.h"
#include "support/factory_record.h"
#include "support/forked_child.h"
#include "support/killed_at_write.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace marovel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kDeadline{10000};

// Smaller than any profile, the table or the hex dump.
constexpr const char* kSizeLimit = "--fsize=100";

enum class Limit { kNone, kWriteFails, kKilledMidWrite };

ProgramRun Cli(const std::vector<std::string>& args, Limit limit, const char* umask = "022") {
    std::string script = std::string("umask ") + umask + "; ";
    switch (limit) {
        case Limit::kNone:
            script += "exec \"$@\"";
            break;
        case Limit::kWriteFails:
            script += "trap '' XFSZ; exec prlimit " + std::string(kSizeLimit) + " -- \"$@\"";
            break;
        case Limit::kKilledMidWrite:
            ADD_FAILURE() << "a kill is run by Killed()";
            break;
    }
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", MAROVEL_CLI_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = RunProgram(argv, {}, kDeadline);
    EXPECT_EQ(run.failure, "");
    return run;
}

// The command killed at its first write into folder.
KilledRun Killed(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> argv = {MAROVEL_CLI_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    KilledRun run = RunKilledAtWrite(argv, folder, kDeadline);
    EXPECT_EQ(run.failure, "");
    return run;
}

std::string Contents(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class CliOutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubsim::Behaviour always;
        always.alwaysConfigurable = true;
        std::string error;
        m_hub = hubsim::HubSimulator::Start(always, &error);
        ASSERT_NE(m_hub, nullptr) << error;
    }

    const ScratchDir m_scratch{"cli-output"};
    const std::string m_dir = m_scratch.Path();
    std::unique_ptr<hubsim::HubSimulator> m_hub;
};

TEST_F(CliOutputFileTest, AWriteThatFailsOrIsKilledHalfwayLeavesTheOldFileWhole) {
    // A profile someone keeps: not what either command writes.
    HubConfigRecord kept = FactoryRecord();
    kept.port3.baudIndex = 9;
    const std::string old = WriteProfile(kept).text;
    const std::string hub = m_hub->SlavePath();
    struct Row {
        std::vector<std::string> command;  // -o FILE follows
        Limit limit;
    };
    const Row rows[] = {
        {{"factory"}, Limit::kWriteFails},
        {{"factory"}, Limit::kKilledMidWrite},
        {{"factory", "--format", "text"}, Limit::kWriteFails},
        {{"read", "--port", hub}, Limit::kWriteFails},
        {{"read", "--port", hub}, Limit::kKilledMidWrite},
        {{"read", "--port", hub, "--format", "hex"}, Limit::kKilledMidWrite},
    };
    for (const Row& row : rows) {
        const bool killed = row.limit == Limit::kKilledMidWrite;
        SCOPED_TRACE(::testing::PrintToString(row.command) + (killed ? " killed" : " fails"));
        const ScratchDir folder("cli-output-row");
        const std::string file = folder.File("station.json", old);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        std::vector<std::string> args = row.command;
        args.insert(args.end(), {"-o", file});

        if (killed) {
            const KilledRun run = Killed(args, folder.Path());
            EXPECT_TRUE(run.killedAtWrite);
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL);
            EXPECT_NE(run.written, file) << "the file itself was being overwritten";
        } else {
            const ProgramRun run = Cli(args, row.limit);
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_NE(run.err.find(file + ": cannot be written: File too large\n"),
                      std::string::npos)
                << run.err;
            // Nothing of the failed write is left beside it.
            EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"station.json"});
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(Contents(file), old);
        EXPECT_EQ(ModeOf(file), 0640u);

        // The same command without the limit replaces the file.
        const ProgramRun free = Cli(args, Limit::kNone);
        EXPECT_EQ(free.exitCode, 0) << free.err;
        EXPECT_NE(Contents(file), old);
        EXPECT_EQ(ModeOf(file), 0640u);
    }
}

TEST_F(CliOutputFileTest, AReplacedFileKeepsItsModeAndALinkStaysALinkToIt) {
    const HubConfigRecord factory = FactoryRecord();
    const std::string hexDump = RecordHexDump(factory);
    const std::string table = RecordTable(factory);

    // A file of its own mode keeps it; a new one takes what the umask allows.
    const std::string kept = m_scratch.File("kept.json", "old\n");
    ASSERT_EQ(chmod(kept.c_str(), 0604), 0);
    ASSERT_EQ(Cli({"factory", "--format", "hex", "-o", kept}, Limit::kNone, "077").exitCode, 0);
    EXPECT_EQ(Contents(kept), hexDump);
    EXPECT_EQ(ModeOf(kept), 0604u);
    const std::string made = m_dir + "/made.json";
    ASSERT_EQ(Cli({"factory", "--format", "hex", "-o", made}, Limit::kNone, "027").exitCode, 0);
    EXPECT_EQ(Contents(made), hexDump);
    EXPECT_EQ(ModeOf(made), 0640u);

    // Through a chain of links, one of them relative, the file at the end is
    // replaced and the links stay; a link to nothing yet makes its file.
    fs::create_directory(m_dir + "/profiles");
    const std::string target = m_scratch.File("profiles/station.json", "old\n");
    fs::create_symlink("profiles/station.json", m_dir + "/current.json");
    fs::create_symlink(m_dir + "/current.json", m_dir + "/link.json");
    fs::create_symlink("profiles/later.json", m_dir + "/later.json");
    ASSERT_EQ(
        Cli({"factory", "--format", "text", "-o", m_dir + "/link.json"}, Limit::kNone).exitCode, 0);
    ASSERT_EQ(
        Cli({"read", "--port", m_hub->SlavePath(), "--format", "hex", "-o", m_dir + "/later.json"},
            Limit::kNone)
            .exitCode,
        0);
    EXPECT_EQ(Contents(target), table);
    EXPECT_EQ(Contents(m_dir + "/profiles/later.json"), hexDump);
    EXPECT_EQ(fs::read_symlink(m_dir + "/link.json"), m_dir + "/current.json");
    EXPECT_EQ(fs::read_symlink(m_dir + "/current.json"), "profiles/station.json");
    EXPECT_EQ(fs::read_symlink(m_dir + "/later.json"), "profiles/later.json");
    EXPECT_EQ(Names(m_dir + "/profiles"), (std::set<std::string>{"later.json", "station.json"}));

    // A device named as the file is written as it is.
    const ProgramRun toStdout =
        Cli({"factory", "--format", "hex", "-o", "/dev/stdout"}, Limit::kNone);
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, hexDump);
}

// A folder may let a user rename over a file that the user may not write;
// such a file stays refused, as an open refuses it. Run as nobody, since
// root may write any file.
TEST_F(CliOutputFileTest, AFileTheUserMayNotWriteStaysRefused) {
    ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
    const std::string file = m_scratch.File("read-only.json", "old\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ForkedChild child([&](const ForkedChild::Channel& channel) {
        if (!DropToNobody()) {
            channel.Report("cannot become nobody");
            return 1;
        }
        const ProgramRun run = RunProgram({MAROVEL_CLI_PROGRAM, "factory", "-o", file});
        channel.Report(std::to_string(run.exitCode));
        channel.Report(run.err.substr(0, run.err.find('\n')));
        return 0;
    });
    EXPECT_EQ(child.Line(), "2");
    EXPECT_EQ(child.Line(), file + ": cannot be created: " + std::strerror(EACCES));
    EXPECT_EQ(Contents(file), "old\n");
    EXPECT_EQ(Names(m_dir), std::set<std::string>{"read-only.json"});
}

}  // namespace
}  // namespace marovel::test
