// The holder scan over the real /proc: other processes that hold a
// pseudo-terminal's slave are found by pid and name; this process and the
// process on the master side are not; what another user may not inspect,
// or a /proc mounted with hidepid does not show, is reported as hidden.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/forked_child.h"
#include "link/port_holders.h"
#include "support/pty_pair.h"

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

}  // namespace
}  // namespace marovel::test
