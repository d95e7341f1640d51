// Why an open of the serial link failed, on real ports: missing or vanished
// devices, things that are no serial port, a port another program holds
// (seen or hidden), and a port this user may not open. Other programs and
// other users are forked children; the permission rows run as nobody on a
// pseudo-terminal whose node excludes nobody.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "held_descriptors.h"
#include "link/serial_link.h"
#include "rx_window.h"
#include "support/forked_child.h"
#include "support/pty_pair.h"
#include "support/scratch_dir.h"

namespace marovel::test {
namespace {

// The record as one line, so that a child can hand it to the test.
std::string FailureLine(const LinkFailure& f) {
    std::ostringstream line;
    line << static_cast<int>(f.stage) << '\t' << f.error.value() << '\t' << f.holderPid << '\t'
         << f.holderName << '\t' << f.holdersHidden << '\t' << f.group << '\t'
         << f.groupPendingLogin;
    return line.str();
}

// Opens `path` with the window's settings in a child running as nobody with
// group `gid`, and returns the failure record as a line ("opened" if it opened).
std::string OpenAsNobody(const std::string& path, gid_t gid = 65534) {
    ForkedChild child([&](const ForkedChild::Channel& channel) {
        if (!DropToNobody(gid)) {
            channel.Report(std::string("cannot become nobody: ") + std::strerror(errno));
            return 1;
        }
        const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
        if (link->Open(HubLinkSettings({}), path)) {
            channel.Report("opened");
            link->Close();
            return 0;
        }
        channel.Report(FailureLine(link->LastFailure()));
        return 0;
    });
    return child.Line();
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : "";
}

class OpenFailureTest : public ::testing::Test {
protected:
    bool Open(const std::string& path) { return link->Open(settings, path); }
    const LinkFailure& LastLinkFailure() const { return link->LastFailure(); }

    PtyPair pty;
    RxWindow window;
    LinkSettings settings = HubLinkSettings(window.Handle());
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
};

TEST_F(OpenFailureTest, WhatIsNoPortOrNoLongerThereFailsAtItsStage) {
    char fileTemplate[] = "/tmp/marovel-not-a-tty-XXXXXX";
    const int file = mkstemp(fileTemplate);
    ASSERT_GE(file, 0);
    close(file);
    const std::string regularFile = fileTemplate;
    const std::string fifo = regularFile + "-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto unplugged = std::make_unique<PtyPair>();
    const std::string vanished = unplugged->SlavePath();
    unplugged->Unplug();  // the node goes with the master; listed a moment ago

    struct Row {
        std::string path;
        LinkFailureStage stage;
        int error;
    };
    const Row rows[] = {
        {"/dev/marovel-no-such-port", LinkFailureStage::kNotFound, ENOENT},
        {vanished, LinkFailureStage::kNotFound, ENOENT},
        {regularFile + "/ttyS0", LinkFailureStage::kNotFound, ENOTDIR},
        {"/dev/null", LinkFailureStage::kNotSerialPort, ENOTTY},
        {regularFile, LinkFailureStage::kNotSerialPort, 0},
        {"/tmp", LinkFailureStage::kNotSerialPort, EISDIR},
        {fifo, LinkFailureStage::kNotSerialPort, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const int before = DescriptorsBesideWatches();
        EXPECT_FALSE(Open(row.path));
        EXPECT_FALSE(link->IsOpen());
        EXPECT_EQ(DescriptorsBesideWatches(), before);
        const LinkFailure& failure = LastLinkFailure();
        EXPECT_EQ(failure.stage, row.stage);
        EXPECT_EQ(failure.error, std::error_code(row.error, std::system_category()))
            << failure.error.message();
        EXPECT_EQ(failure.port, row.path);
    }
    unlink(fifo.c_str());
    unlink(regularFile.c_str());
}

// A terminal program holds the port without the lock (or as root, past
// TIOCEXCL): the link must not share it.
TEST_F(OpenFailureTest, APortAnotherProgramHoldsIsBusyWithThatProgramsPidAndName) {
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "holder set TIOCEXCL" : "holder took no lock");
        auto holder = StartPortHolder(pty.SlavePath(), "term-program", {.exclusive = exclusive});
        ASSERT_TRUE(holder);
        const int before = DescriptorsBesideWatches();
        EXPECT_FALSE(Open(pty.SlavePath()));
        EXPECT_FALSE(link->IsOpen());
        EXPECT_EQ(DescriptorsBesideWatches(), before);
        const LinkFailure& failure = LastLinkFailure();
        EXPECT_EQ(failure.stage, LinkFailureStage::kBusy);
        EXPECT_EQ(failure.holderPid, holder->Pid());
        EXPECT_EQ(failure.holderName, "term-program");
        EXPECT_EQ(LinkFailureText(failure, TextLanguage::kEnglish),
                  "busy, held by PID " + std::to_string(holder->Pid()) + " (term-program)");
        EXPECT_NE(LinkFailureText(failure, TextLanguage::kChinese)
                      .find(std::to_string(holder->Pid()) + " (term-program)"),
                  std::string::npos);

        holder->Kill();
        ASSERT_TRUE(Open(pty.SlavePath()));  // free again once the holder has gone
        EXPECT_EQ(LastLinkFailure().stage, LinkFailureStage::kNone);
        link->Close();
    }
}

// The simulated hub in another process holds the master and a slave of its
// own: it is the device, and its port opens.
TEST_F(OpenFailureTest, APortWhoseDeviceEndAnotherProcessHoldsOpens) {
    ForkedChild device([](const ForkedChild::Channel& channel) {
        int master = -1;
        int slave = -1;
        char path[128];
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
            channel.Report("");
            return 1;
        }
        channel.Report(path);
        StayUntilKilled();
    });
    const std::string path = device.Line();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(Open(path)) << LinkFailureText(LastLinkFailure(), TextLanguage::kEnglish);
}

// Run as nobody, the open meets the holder's TIOCEXCL, and the holder is
// root's process, which nobody may not inspect.
TEST_F(OpenFailureTest, ABusyPortWhoseHolderThisUserCannotSeeSaysSo) {
    ASSERT_EQ(chmod(pty.SlavePath(), 0666), 0);  // only the holder's TIOCEXCL stands in the way
    auto holder = StartPortHolder(pty.SlavePath(), "root-program", {.exclusive = true});
    ASSERT_TRUE(holder);
    LinkFailure expected;
    expected.stage = LinkFailureStage::kBusy;
    expected.error = std::error_code(EBUSY, std::system_category());
    expected.holdersHidden = true;
    EXPECT_EQ(OpenAsNobody(pty.SlavePath()), FailureLine(expected));
    EXPECT_EQ(LinkFailureText(expected, TextLanguage::kEnglish),
              "busy, held by a process this user cannot see (another user's)");
}

// Terminals that are no serial port: the terminal the program runs in, by
// its own name or as /dev/tty, and the consoles. The program here is a child
// in a session of its own whose terminal is the pseudo-terminal; the
// consoles are nodes made for the test with their real device numbers, so
// that no real console is touched. A second pseudo-terminal still opens.
TEST_F(OpenFailureTest, TheTerminalTheProgramRunsInAndTheConsolesAreRefusedUntouched) {
    const ScratchDir nodes("consoles");
    struct Row {
        std::string path;
        LinkFailureStage stage;  // kNone: it opens
    };
    PtyPair other;
    std::vector<Row> rows = {
        {pty.SlavePath(), LinkFailureStage::kOwnTerminal},
        {"/dev/tty", LinkFailureStage::kOwnTerminal},
        {other.SlavePath(), LinkFailureStage::kNone},
    };
    const struct {
        const char* name;
        unsigned major, minor;
        LinkFailureStage stage;
    } made[] = {
        {"tty", 5, 0, LinkFailureStage::kOwnTerminal},
        {"console", 5, 1, LinkFailureStage::kConsole},
        {"tty0", 4, 0, LinkFailureStage::kConsole},
        {"tty1", 4, 1, LinkFailureStage::kConsole},
        {"tty63", 4, 63, LinkFailureStage::kConsole},
    };
    for (const auto& node : made) {
        const std::string path = nodes.Path() + "/" + node.name;
        ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(node.major, node.minor)), 0)
            << path << ": " << std::strerror(errno);
        rows.push_back({path, node.stage});
    }
    termios before{};  // padding zeroed too, for the comparison below
    ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);

    ForkedChild program([&](const ForkedChild::Channel& channel) {
        // The first terminal a new session opens becomes its own.
        if (setsid() < 0) {
            channel.Report(std::string("setsid: ") + std::strerror(errno));
            return 1;
        }
        const int terminal = open(pty.SlavePath(), O_RDWR | O_CLOEXEC);
        if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) {
            channel.Report(std::string("no terminal: ") + std::strerror(errno));
            return 1;
        }
        const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
        for (const Row& row : rows) {
            if (link->Open(HubLinkSettings({}), row.path)) {
                link->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("GET"), 3));
                link->Close();
                channel.Report("opened");
            } else {
                channel.Report(FailureLine(link->LastFailure()));
            }
        }
        return 0;
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        LinkFailure expected;
        expected.stage = row.stage;
        EXPECT_EQ(program.Line(),
                  row.stage == LinkFailureStage::kNone ? "opened" : FailureLine(expected));
    }
    EXPECT_EQ(program.Wait(), 0);
    // The terminal got no frame and kept its settings; the other port got GET.
    EXPECT_EQ(pty.Receive(1, std::chrono::milliseconds(0)), "");
    termios after{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    EXPECT_EQ(other.Receive(3, std::chrono::milliseconds(2000)), "GET");

    LinkFailure own;
    own.stage = LinkFailureStage::kOwnTerminal;
    own.port = "/dev/tty";
    LinkFailure console;
    console.stage = LinkFailureStage::kConsole;
    console.port = "/dev/tty1";
    EXPECT_EQ(LinkFailureText(own, TextLanguage::kEnglish),
              "the terminal this program runs in, not a serial port");
    EXPECT_EQ(LinkFailureText(own, TextLanguage::kChinese),
              "/dev/tty 是本程序所在的终端，不是串口");
    EXPECT_EQ(LinkFailureText(console, TextLanguage::kEnglish), "a console, not a serial port");
    EXPECT_EQ(LinkFailureText(console, TextLanguage::kChinese), "/dev/tty1 是控制台，不是串口");
}

// The usual cause: the port belongs to a group the user is not in, or is in
// since a login that has not happened yet.
TEST_F(OpenFailureTest, APortThisUserMayNotOpenNamesTheGroupThatMay) {
    constexpr gid_t kDialout = 20;
    constexpr gid_t kNogroup = 65534;  // nobody's own group on record
    struct Row {
        const char* what;
        gid_t nodeGroup;
        mode_t mode;
        gid_t childGroup;
        std::string group;
        bool pendingLogin;
    };
    const Row rows[] = {
        {"not in the port's group", kDialout, 0660, kNogroup, GroupName(kDialout), false},
        {"in the group on record, not in this session", kNogroup, 0660, kDialout,
         GroupName(kNogroup), true},
        {"the group may not open it either", kDialout, 0600, kNogroup, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(chown(pty.SlavePath(), 0, row.nodeGroup), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(pty.SlavePath(), row.mode), 0) << std::strerror(errno);
        LinkFailure expected;
        expected.stage = LinkFailureStage::kNoPermission;
        expected.error = std::error_code(EACCES, std::system_category());
        expected.group = row.group;
        expected.groupPendingLogin = row.pendingLogin;
        EXPECT_EQ(OpenAsNobody(pty.SlavePath(), row.childGroup), FailureLine(expected));
    }
    // With the port's group in the session, the same user opens it.
    ASSERT_EQ(chmod(pty.SlavePath(), 0660), 0);
    EXPECT_EQ(OpenAsNobody(pty.SlavePath(), kDialout), "opened");
}

}  // namespace
}  // namespace marovel::test
