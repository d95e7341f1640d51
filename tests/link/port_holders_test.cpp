// The holder scan over the real /proc: other processes that hold a
// pseudo-terminal's slave are found by pid and name, a real terminal program
// that takes no lock and holders among hundreds of other processes included;
// this process and the process on the master side are not; what another user
// may not inspect, or a /proc mounted with hidepid does not show, is reported
// as hidden.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "held_descriptors.h"
#include "link/link_failure.h"
#include "link/port_holders.h"
#include "link/port_holders_watch.h"
#include "link/serial_link.h"
#include "link/unique_fd.h"
#include "support/forked_child.h"
#include "support/pty_pair.h"

extern char** environ;

namespace marovel::test {
namespace {

dev_t DeviceOf(const std::string& path) {
    struct stat node {};
    EXPECT_EQ(stat(path.c_str(), &node), 0) << path << ": " << std::strerror(errno);
    return node.st_rdev;
}

std::vector<std::pair<long, std::string>> Listed(const PortHolders& holders) {
    std::vector<std::pair<long, std::string>> listed;
    for (const PortHolder& holder : holders.processes) {
        listed.emplace_back(holder.pid, holder.name);
    }
    return listed;
}

// cat on the port, as someone watching it from a shell does: no lock, no
// TIOCEXCL. Its output comes back through a pipe, so that a line sent by
// the device and seen again proves it holds the port.
class CatOnPort {
public:
    // Opens the port by its name, or has it as standard input (`cat < port`).
    CatOnPort(const std::string& path, bool asInput) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return;
        }
        m_out = UniqueFd(out[0]);
        const UniqueFd writeEnd(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
        if (asInput) {
            posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
        }
        std::vector<std::string> args = {"cat"};
        if (!asInput) {
            args.push_back(path);
        }
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&m_pid, "/bin/cat", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
            ADD_FAILURE() << "posix_spawn cat: " << std::strerror(spawned);
        }
    }
    ~CatOnPort() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    CatOnPort(const CatOnPort&) = delete;
    CatOnPort& operator=(const CatOnPort&) = delete;

    pid_t Pid() const { return m_pid; }
    // What cat wrote, up to the first newline, waiting at most 5 s.
    std::string Line() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!line.ends_with('\n')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{m_out.Get(), POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            char byte;
            if (ready <= 0 || read(m_out.Get(), &byte, 1) != 1) {
                break;
            }
            line += byte;
        }
        return line;
    }

private:
    pid_t m_pid = -1;
    UniqueFd m_out;
};

// The two ways a terminal program holds a port: opened by name, or as its
// standard input.
struct CatRow {
    const char* what;
    bool asInput;
};
constexpr CatRow kCatRows[] = {
    {"cat PORT", false},
    {"cat < PORT", true},
};

TEST(PortHolders, ATerminalProgramWithoutALockIsFoundByPidAndName) {
    for (const CatRow& row : kCatRows) {
        SCOPED_TRACE(row.what);
        PtyPair pty;
        const dev_t device = DeviceOf(pty.SlavePath());
        CatOnPort cat(pty.SlavePath(), row.asInput);
        ASSERT_GT(cat.Pid(), 0);
        pty.Send("seen\n");
        ASSERT_EQ(cat.Line(), "seen\n");  // cat has the port open, and reads it
        const PortHolders holders = FindPortHolders(device);
        const std::vector<std::pair<long, std::string>> expected = {{cat.Pid(), "cat"}};
        EXPECT_EQ(Listed(holders), expected);
        EXPECT_FALSE(holders.someHidden);
    }
}

// A machine with many processes is scanned by several workers at once; the
// holders must all come back, in pid order, wherever they fall among the
// others and however many descriptors come before the port.
TEST(PortHolders, HoldersAmongHundredsOfOtherProcessesAreAllFound) {
    constexpr int kCrowd = 400;
    constexpr int kDescriptorsEach = 20;
    PtyPair pty;
    const dev_t device = DeviceOf(pty.SlavePath());
    const std::string path = pty.SlavePath();
    // Which members hold the port, and behind how many other descriptors:
    // the first, one behind more than a listing reads in one call, the last.
    const std::vector<std::pair<int, int>> holding = {{0, 0}, {kCrowd / 2, 5000}, {kCrowd - 1, 40}};
    std::vector<std::unique_ptr<ForkedChild>> crowd;
    std::vector<std::pair<long, std::string>> expected;
    for (int member = 0; member < kCrowd; ++member) {
        const auto held = std::find_if(holding.begin(), holding.end(),
                                       [&](const auto& row) { return row.first == member; });
        const int before = held == holding.end() ? kDescriptorsEach : held->second;
        const bool holds = held != holding.end();
        const std::string name = "holder-" + std::to_string(member);
        crowd.push_back(
            std::make_unique<ForkedChild>([&](const ForkedChild::Channel& channel) -> int {
                const int null = open("/dev/null", O_RDONLY);
                bool ok = null >= 0;
                for (int i = 1; ok && i < before; ++i) {
                    ok = dup(null) >= 0;
                }
                if (ok && holds) {
                    ok = prctl(PR_SET_NAME, name.c_str()) == 0 &&
                         open(path.c_str(), O_RDWR | O_NOCTTY) >= 0;
                }
                channel.Report(ok ? "ready" : std::string("failed: ") + std::strerror(errno));
                StayUntilKilled();
            }));
        if (holds) {
            expected.emplace_back(crowd.back()->Pid(), name);
        }
    }
    for (const auto& member : crowd) {
        ASSERT_EQ(member->Line(), "ready");
    }
    std::sort(expected.begin(), expected.end());
    const PortHolders holders = FindPortHolders(device);
    EXPECT_EQ(Listed(holders), expected);
    EXPECT_FALSE(holders.someHidden);

    crowd[kCrowd / 2]->Kill();
    expected.erase(std::find_if(expected.begin(), expected.end(), [&](const auto& holder) {
        return holder.second == "holder-" + std::to_string(kCrowd / 2);
    }));
    EXPECT_EQ(Listed(FindPortHolders(device)), expected);
}

TEST(PortHolders, OtherProcessesWithThePortOpenAreFoundByPidAndName) {
    PtyPair pty;  // this process holds both sides
    const dev_t device = DeviceOf(pty.SlavePath());
    PortHolders holders = FindPortHolders(device);
    EXPECT_TRUE(holders.processes.empty());
    EXPECT_FALSE(holders.someHidden);  // root inspects everyone

    auto first = StartPortHolder(pty.SlavePath(), "first-holder");
    auto second = StartPortHolder(pty.SlavePath(), "second-holder");
    ASSERT_TRUE(first && second);
    holders = FindPortHolders(device);
    const std::vector<std::pair<long, std::string>> both = {{first->Pid(), "first-holder"},
                                                            {second->Pid(), "second-holder"}};
    EXPECT_EQ(Listed(holders), both);

    first->Kill();  // the kernel closes what a killed process held
    holders = FindPortHolders(device);
    const std::vector<std::pair<long, std::string>> one = {{second->Pid(), "second-holder"}};
    EXPECT_EQ(Listed(holders), one);
}

// Another process plays the device: it holds the master and a slave of its
// own. It is the device's end, not a user of the port; a process holding the
// master of another pair and this slave is a user all the same.
TEST(PortHolders, TheProcessOnTheMasterSideIsNoHolder) {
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
    const dev_t slave = DeviceOf(path);
    EXPECT_TRUE(FindPortHolders(slave).processes.empty());

    ForkedChild user([&path](const ForkedChild::Channel& channel) {
        prctl(PR_SET_NAME, "other-pair");
        int master = -1;
        int ownSlave = -1;
        const int port = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (port < 0 || openpty(&master, &ownSlave, nullptr, nullptr, nullptr) != 0) {
            channel.Report("");
            return 1;
        }
        channel.Report("holding");
        StayUntilKilled();
    });
    ASSERT_EQ(user.Line(), "holding");
    const std::vector<std::pair<long, std::string>> expected = {{user.Pid(), "other-pair"}};
    EXPECT_EQ(Listed(FindPortHolders(slave)), expected);
}

// What a scan sees depends on who runs it and on how /proc is mounted. Each
// row scans in a child of its own; two holders wait, one run by root and one
// by nobody (the port is open to all, as only the scan is under test).
TEST(PortHolders, ProcessesAnotherUserMayNotInspectAreReportedAsHidden) {
    struct Row {
        const char* what;
        bool asNobody;
        const char* hidepid;  // a /proc of its own with this option, or the real one
        bool seesRootHolder;
        bool hidden;
    };
    const Row rows[] = {
        {"root, /proc", false, nullptr, true, false},
        {"nobody, /proc", true, nullptr, false, true},
        {"nobody, hidepid=invisible", true, "hidepid=invisible", false, true},
        {"nobody, hidepid=noaccess", true, "hidepid=noaccess", false, true},
        {"root, hidepid=invisible", false, "hidepid=invisible", true, false},
    };
    PtyPair pty;
    ASSERT_EQ(chmod(pty.SlavePath(), 0666), 0);
    auto rootHolder = StartPortHolder(pty.SlavePath(), "root-holder");
    auto nobodyHolder = StartPortHolder(pty.SlavePath(), "nobody-holder", {.asNobody = true});
    ASSERT_TRUE(rootHolder && nobodyHolder);
    char procTemplate[] = "/tmp/marovel-proc-XXXXXX";
    ASSERT_NE(mkdtemp(procTemplate), nullptr);
    const std::string procRoot = procTemplate;
    const dev_t device = DeviceOf(pty.SlavePath());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ForkedChild scanner([&](const ForkedChild::Channel& channel) {
            std::string root = "/proc";
            if (row.hidepid != nullptr) {
                // A mount namespace of its own, so that the mount goes with the child.
                if (unshare(CLONE_NEWNS) != 0 ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("proc", procRoot.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                          row.hidepid) != 0) {
                    channel.Report(std::string("skip: cannot mount a /proc: ") +
                                   std::strerror(errno));
                    return 0;
                }
                root = procRoot;
            }
            if (row.asNobody && !DropToNobody()) {
                channel.Report(std::string("cannot become nobody: ") + std::strerror(errno));
                return 1;
            }
            const PortHolders holders = FindPortHolders(device, root);
            std::ostringstream report;
            report << "hidden " << holders.someHidden;
            for (const PortHolder& holder : holders.processes) {
                report << " | " << holder.pid << " " << holder.name;
            }
            channel.Report(report.str());
            return 0;
        });
        const std::string report = scanner.Line();
        if (report.starts_with("skip: ")) {
            std::printf("%s: %s\n", row.what, report.c_str());
            continue;
        }
        std::vector<std::pair<long, std::string>> seen = {{nobodyHolder->Pid(), "nobody-holder"}};
        if (row.seesRootHolder) {
            seen.emplace_back(rootHolder->Pid(), "root-holder");
        }
        std::sort(seen.begin(), seen.end());
        std::ostringstream expected;
        expected << "hidden " << row.hidden;
        for (const auto& [pid, name] : seen) {
            expected << " | " << pid << " " << name;
        }
        EXPECT_EQ(report, expected.str());
    }
    rmdir(procRoot.c_str());
}

// --- The watch that spares the scan (port_holders_watch.h) ---

struct stat StatOf(int fd) {
    struct stat node {};
    EXPECT_EQ(fstat(fd, &node), 0) << std::strerror(errno);
    return node;
}

// /bin/true with the port as its standard input: another process opens the
// port, then leaves. Its exit status, once it has gone.
int OpenAndLeave(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
    char name[] = "true";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/true", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The port as the link has it: its own descriptor, taken before each check.
struct OwnOpen {
    explicit OwnOpen(const char* path) : fd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        EXPECT_TRUE(fd.Valid()) << path << ": " << std::strerror(errno);
    }
    UniqueFd fd;
};

PortHolders CheckWith(PortHolderWatch& watch, const char* path) {
    const OwnOpen port(path);
    return watch.Check(port.fd.Get(), StatOf(port.fd.Get()));
}

// Whether this kernel lets this process watch the opens of the node open on
// `fd`: marks on devpts with file ids came in Linux 6.x, for users other than
// root in 5.13. The watch's own tests need it; the link's tests do not.
bool KernelWatchesOpens(int fd) {
    const UniqueFd group(fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_REPORT_FID, O_RDONLY));
    return group.Valid() &&
           fanotify_mark(group.Get(), FAN_MARK_ADD, FAN_OPEN | FAN_DELETE_SELF, fd, nullptr) == 0;
}

constexpr const char* kNoWatch = "this kernel cannot watch a pseudo-terminal's opens";

TEST(PortHolderWatch, ACatThatOpensThePortAfterAFreeScanIsFoundAtTheNextCheck) {
    for (const CatRow& row : kCatRows) {
        SCOPED_TRACE(row.what);
        PtyPair pty;
        if (!KernelWatchesOpens(pty.Slave())) {
            GTEST_SKIP() << kNoWatch;
        }
        PortHolderWatch watch;
        PortHolders holders = CheckWith(watch, pty.SlavePath());
        EXPECT_TRUE(holders.processes.empty());
        ASSERT_TRUE(watch.Watching()) << "no fanotify watch could be set on the port";
        EXPECT_EQ(watch.FullScans(), 1);

        CatOnPort cat(pty.SlavePath(), row.asInput);
        ASSERT_GT(cat.Pid(), 0);
        pty.Send("seen\n");
        ASSERT_EQ(cat.Line(), "seen\n");  // cat has the port open, without a lock
        holders = CheckWith(watch, pty.SlavePath());
        const std::vector<std::pair<long, std::string>> expected = {{cat.Pid(), "cat"}};
        EXPECT_EQ(Listed(holders), expected);
        EXPECT_EQ(watch.FullScans(), 2);
    }
}

// Only an open by another process makes the next check scan; this process's
// own opens (the link's, at every exchange) do not.
TEST(PortHolderWatch, ChecksScanAgainOnlyAfterAnotherProcessOpenedThePort) {
    struct Row {
        const char* what;
        int ownOpens;     // of the port by this process between the checks
        int otherOpens;   // by processes that open the port and leave
        long scansAfter;  // full scans after the second check
    };
    const Row rows[] = {
        {"nothing between", 0, 0, 1},
        {"this process reopens the port", 5, 0, 1},
        {"another process opened it and left", 0, 1, 2},
        {"both", 3, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PtyPair pty;
        if (!KernelWatchesOpens(pty.Slave())) {
            GTEST_SKIP() << kNoWatch;
        }
        PortHolderWatch watch;
        const PortHolders first = CheckWith(watch, pty.SlavePath());
        ASSERT_TRUE(watch.Watching());
        for (int i = 0; i < row.ownOpens; ++i) {
            const OwnOpen again(pty.SlavePath());
        }
        for (int i = 0; i < row.otherOpens; ++i) {
            ASSERT_EQ(OpenAndLeave(pty.SlavePath()), 0);
        }
        const PortHolders second = CheckWith(watch, pty.SlavePath());
        EXPECT_EQ(watch.FullScans(), row.scansAfter);
        // Whether it scanned or not, the answer is the scan's.
        const PortHolders scanned = FindPortHolders(DeviceOf(pty.SlavePath()));
        EXPECT_EQ(Listed(second), Listed(scanned));
        EXPECT_EQ(second.someHidden, scanned.someHidden);
        EXPECT_TRUE(second.processes.empty());
        // And the check after that has nothing new to look at.
        CheckWith(watch, pty.SlavePath());
        EXPECT_EQ(watch.FullScans(), row.scansAfter);
    }
}

TEST(PortHolderWatch, AHolderThatHasGoneIsNoLongerReported) {
    PtyPair pty;
    if (!KernelWatchesOpens(pty.Slave())) {
        GTEST_SKIP() << kNoWatch;
    }
    PortHolderWatch watch;
    EXPECT_TRUE(CheckWith(watch, pty.SlavePath()).processes.empty());
    auto cat = std::make_unique<CatOnPort>(pty.SlavePath(), false);
    ASSERT_GT(cat->Pid(), 0);
    pty.Send("seen\n");
    ASSERT_EQ(cat->Line(), "seen\n");
    const std::vector<std::pair<long, std::string>> expected = {{cat->Pid(), "cat"}};
    EXPECT_EQ(Listed(CheckWith(watch, pty.SlavePath())), expected);
    EXPECT_EQ(Listed(CheckWith(watch, pty.SlavePath())), expected);  // busy: scanned each time
    EXPECT_EQ(watch.FullScans(), 3);

    cat.reset();  // killed and reaped: the kernel has closed what it held
    EXPECT_TRUE(CheckWith(watch, pty.SlavePath()).processes.empty());
    EXPECT_EQ(watch.FullScans(), 4);
    EXPECT_TRUE(CheckWith(watch, pty.SlavePath()).processes.empty());
    EXPECT_EQ(watch.FullScans(), 4);
}

// A pair that has gone may leave its number, and with it its node's inode
// number, to the next pair: the new node is another port, scanned afresh.
TEST(PortHolderWatch, ANewPortIsScannedEvenWhereTheOldOneStood) {
    PortHolderWatch watch;
    {
        PtyPair first;
        if (!KernelWatchesOpens(first.Slave())) {
            GTEST_SKIP() << kNoWatch;
        }
        CheckWith(watch, first.SlavePath());
        CheckWith(watch, first.SlavePath());
        EXPECT_EQ(watch.FullScans(), 1);
    }
    PtyPair second;
    CatOnPort cat(second.SlavePath(), false);
    ASSERT_GT(cat.Pid(), 0);
    second.Send("seen\n");
    ASSERT_EQ(cat.Line(), "seen\n");
    const std::vector<std::pair<long, std::string>> expected = {{cat.Pid(), "cat"}};
    EXPECT_EQ(Listed(CheckWith(watch, second.SlavePath())), expected);
    EXPECT_EQ(watch.FullScans(), 2);
}

TEST(PortHolderWatch, WithoutTheWatchEveryCheckScans) {
    PtyPair pty;
    PortHolderWatch watch(PortHolderWatch::Mode::kScanAlways);
    for (long check = 1; check <= 3; ++check) {
        EXPECT_TRUE(CheckWith(watch, pty.SlavePath()).processes.empty());
        EXPECT_EQ(watch.FullScans(), check);
        EXPECT_FALSE(watch.Watching());
    }
    CatOnPort cat(pty.SlavePath(), false);
    ASSERT_GT(cat.Pid(), 0);
    pty.Send("seen\n");
    ASSERT_EQ(cat.Line(), "seen\n");
    const std::vector<std::pair<long, std::string>> expected = {{cat.Pid(), "cat"}};
    EXPECT_EQ(Listed(CheckWith(watch, pty.SlavePath())), expected);
    EXPECT_EQ(watch.FullScans(), 4);
}

// A user other than root watches too; the opens of other processes then come
// without a pid, and count as another holder's.
TEST(PortHolderWatch, AWatchRunByAnotherUserThanRootSeesOtherProcessesOpen) {
    PtyPair pty;
    ASSERT_EQ(chmod(pty.SlavePath(), 0666), 0);
    const std::string path = pty.SlavePath();
    ForkedChild watcher([&path](const ForkedChild::Channel& channel) {
        if (!DropToNobody()) {
            channel.Report(std::string("cannot become nobody: ") + std::strerror(errno));
            return 1;
        }
        const OwnOpen probe(path.c_str());
        if (!KernelWatchesOpens(probe.fd.Get())) {
            channel.Report("skip");
            return 0;
        }
        PortHolderWatch watch;
        std::ostringstream report;
        CheckWith(watch, path.c_str());
        report << "watching " << watch.Watching() << ", scans " << watch.FullScans();
        CheckWith(watch, path.c_str());
        report << " " << watch.FullScans();
        const int opener = OpenAndLeave(path);
        const PortHolders holders = CheckWith(watch, path.c_str());
        report << " " << watch.FullScans() << ", opener " << opener << ", holders "
               << holders.processes.size();
        channel.Report(report.str());
        return 0;
    });
    const std::string report = watcher.Line();
    if (report == "skip") {
        GTEST_SKIP() << kNoWatch << " for a user other than root";
    }
    EXPECT_EQ(report, "watching 1, scans 1 1 2, opener 0, holders 0");
}

// The link keeps its watch from one open to the next: a terminal program
// that opens the port between two of the link's opens is refused by name.
TEST(PortHolderWatch, TheLinkRefusesACatThatCameBetweenTwoOfItsOpens) {
    PtyPair pty;
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    const LinkSettings settings = HubLinkSettings({});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(link->Open(settings, pty.SlavePath()));
        link->Close();
    }
    {
        CatOnPort cat(pty.SlavePath(), false);
        ASSERT_GT(cat.Pid(), 0);
        pty.Send("seen\n");
        ASSERT_EQ(cat.Line(), "seen\n");
        EXPECT_FALSE(link->Open(settings, pty.SlavePath()));
        const LinkFailure& failure = link->LastFailure();
        EXPECT_EQ(failure.stage, LinkFailureStage::kBusy);
        EXPECT_EQ(failure.holderPid, cat.Pid());
        EXPECT_EQ(failure.holderName, "cat");
    }
    EXPECT_TRUE(link->Open(settings, pty.SlavePath()));
    link->Close();
}

// The watch is the link's for its life: one group, however often the link
// opens, fails or closes, and gone with the link.
TEST(PortHolderWatch, ALinkKeepsOneWatchForItsLife) {
    PtyPair pty;
    const int groups = FanotifyGroupCount();
    {
        const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
        const LinkSettings settings = HubLinkSettings({});
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(link->Open(settings, pty.SlavePath()));
            link->Close();
        }
        CatOnPort cat(pty.SlavePath(), false);
        ASSERT_GT(cat.Pid(), 0);
        pty.Send("seen\n");
        ASSERT_EQ(cat.Line(), "seen\n");
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(link->Open(settings, pty.SlavePath()));
        }
        PtyPair other;
        ASSERT_TRUE(link->Open(settings, other.SlavePath()));
        link->Close();
        EXPECT_EQ(FanotifyGroupCount(), groups + 1);
    }
    EXPECT_EQ(FanotifyGroupCount(), groups);
}

}  // namespace
}  // namespace marovel::test
