// marovel-cli's view of the system's ports, run in the test's process on a
// fake sysfs and /dev: the ports command with a busy port (a real
// pseudo-terminal held by another process) and one this user may not open
// (run as nobody), and the choice of a port when --port is left out. The
// real program sees a fake tree too, in a mount namespace of its own.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "config/choice_json.h"
#include "hubsim/hub_simulator.h"
#include "support/fake_port_tree.h"
#include "support/forked_child.h"
#include "support/pty_pair.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace marovel::test {
namespace {

struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

CliRun RunIn(const FakePortTree& tree, std::vector<const char*> args) {
    args.insert(args.begin(), "marovel-cli");
    std::ostringstream out;
    std::ostringstream err;
    const int exitCode =
        cli::RunCli(static_cast<int>(args.size()), args.data(), {out, err}, {tree.roots});
    return {exitCode, out.str(), err.str()};
}

class CliPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART",
                     "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", held.SlavePath()});
        tree.AddUsb({"ttyUSB1", "ch341-uart", "1a86", "7523", "", "USB Serial"});
        tree.AddUsb({"ttyACM0", "cdc_acm", "2341", "0043", "", "Arduino Uno"});
        tree.Add({"ttyS0", true, "4\n"});
        tree.Add({"ttyS1", true, "0\n"});  // a phantom: not listed
    }

    PtyPair held;
    FakePortTree tree;
};

TEST_F(CliPortsTest, EachPortWithItsDetailsAndWhetherItCouldBeTaken) {
    auto holder = StartPortHolder(held.SlavePath(), "minicom");
    ASSERT_TRUE(holder);
    const CliRun text = RunIn(tree, {"ports"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, tree.Dev("ttyACM0") + "  free\n" +
                            "  driver  cdc_acm\n"
                            "  usb     2341:0043  Arduino Uno\n" +
                            tree.Dev("ttyS0") + "  free\n" + tree.Dev("ttyUSB0") +
                            "  busy, held by PID " + std::to_string(holder->Pid()) +
                            " (minicom)\n"
                            "  by-id   " +
                            tree.ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") +
                            "\n"
                            "  driver  ftdi_sio\n"
                            "  usb     0403:6001  FT232R USB UART  serial A50285BI\n" +
                            tree.Dev("ttyUSB1") + "  free\n" +
                            "  driver  ch341-uart\n"
                            "  usb     1a86:7523  USB Serial\n");

    const CliRun json = RunIn(tree, {"ports", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const ProfileJson ports = ProfileJson::parse(json.out)["ports"];
    ASSERT_EQ(ports.size(), 4u);
    const ProfileJson& busy = ports[2];
    EXPECT_EQ(busy["path"], tree.Dev("ttyUSB0"));
    EXPECT_EQ(busy["state"], "busy");
    EXPECT_EQ(busy["holder"]["pid"], holder->Pid());
    EXPECT_EQ(busy["holder"]["name"], "minicom");
    EXPECT_EQ(busy["vendor_id"], "0403");
    EXPECT_EQ(busy["serial"], "A50285BI");
    EXPECT_EQ(ports[0]["serial"], nullptr);
    EXPECT_EQ(ports[1]["by_id"], nullptr);
    EXPECT_EQ(ports[1]["state"], "free");
    EXPECT_EQ(ports[1]["reason"], nullptr);
}

TEST_F(CliPortsTest, APortThisUserMayNotOpenNamesTheGroupAndTheFix) {
    constexpr gid_t kDialout = 20;
    tree.OpenToEveryone();
    ASSERT_EQ(chown(tree.Dev("ttyUSB1").c_str(), 0, kDialout), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(tree.Dev("ttyUSB1").c_str(), 0660), 0) << std::strerror(errno);
    ForkedChild child([this](const ForkedChild::Channel& channel) {
        if (!DropToNobody()) {
            channel.Report("cannot become nobody");
            return 1;
        }
        const CliRun json = RunIn(tree, {"ports", "--json"});
        channel.Report(std::to_string(json.exitCode));
        channel.Report(ProfileJson::parse(json.out)["ports"][3].dump());
        const CliRun text = RunIn(tree, {"ports"});
        const size_t row = text.out.find(tree.Dev("ttyUSB1"));
        channel.Report(text.out.substr(row, text.out.find('\n', row) - row));
        return 0;
    });
    EXPECT_EQ(child.Line(), "0");
    const ProfileJson row = ProfileJson::parse(child.Line());
    EXPECT_EQ(row["state"], "no_permission");
    EXPECT_EQ(row["group"], "dialout");
    const std::string reason =
        "no permission: the port belongs to group dialout; add the user to it (sudo usermod "
        "-aG dialout $USER), then log in again";
    EXPECT_EQ(row["reason"], reason);
    EXPECT_EQ(child.Line(), tree.Dev("ttyUSB1") + "  " + reason);
}

TEST_F(CliPortsTest, WithoutPortTheOnlyPortIsUsedAndSeveralAreListed) {
    const CliRun several = RunIn(tree, {"read"});
    EXPECT_EQ(several.exitCode, 2);
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(several.err, "there are several serial ports; choose with --port:\n  " +
                               tree.Dev("ttyACM0") + "\n  " + tree.Dev("ttyS0") + "\n  " +
                               tree.Dev("ttyUSB0") + "  (" +
                               tree.ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") + ")\n  " +
                               tree.Dev("ttyUSB1") + "\n");

    FakePortTree empty;
    const CliRun none = RunIn(empty, {"reset"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(none.err,
              "no serial port found (is the adapter plugged in?); name one with --port\n");

    hubsim::Behaviour always;
    always.alwaysConfigurable = true;
    std::string error;
    auto hub = hubsim::HubSimulator::Start(always, &error);
    ASSERT_TRUE(hub) << error;
    FakePortTree one;
    one.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "", "", "", hub->SlavePath()});
    const CliRun read = RunIn(one, {"read", "--format", "hex"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(read.out.substr(0, 5), "0000 ");
    EXPECT_EQ(hub->Frames().size(), 1u);
}

// The real program with the tree as the system's: in a child with a mount
// namespace of its own, the tree's sysfs is mounted on /sys and its /dev on
// /dev (with the real null and pts inside, for the program's
// standard input and the pseudo-terminals the tree's nodes lead to). What
// it printed is left in `outputs` (out and err). Null, with a message,
// where the system allows no such namespace.
std::unique_ptr<ProgramRun> RunProgramOnTree(const FakePortTree& tree,
                                             const std::vector<std::string>& args,
                                             const std::string& outputs, std::string& skipped) {
    const std::string dev = tree.roots.dev;
    std::ofstream(dev + "/null").close();
    std::filesystem::create_directory(dev + "/pts");
    ForkedChild child([&](const ForkedChild::Channel& channel) {
        const auto mounted = [](const std::string& from, const std::string& to) {
            return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        };
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !mounted("/dev/null", dev + "/null") || !mounted("/dev/pts", dev + "/pts") ||
            !mounted(dev, "/dev") || !mounted(tree.roots.sysClassTty + "/../..", "/sys")) {
            channel.Report(std::string("skip: no mount namespace: ") + std::strerror(errno));
            return 0;
        }
        std::vector<std::string> argv = {MAROVEL_CLI_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramRun run = RunProgram(argv);
        std::ofstream(outputs + "/out", std::ios::binary) << run.out;
        std::ofstream(outputs + "/err", std::ios::binary) << run.err;
        channel.Report(run.failure.empty() ? std::to_string(run.exitCode) : run.failure);
        return 0;
    });
    const std::string report = child.Line();
    if (report.starts_with("skip: ")) {
        skipped = report;
        return nullptr;
    }
    auto run = std::make_unique<ProgramRun>();
    const auto read = [](const std::string& path) {
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        return text.str();
    };
    EXPECT_TRUE(!report.empty() && report.find_first_not_of("-0123456789") == std::string::npos)
        << report;
    run->exitCode = report.empty() ? -1 : std::atoi(report.c_str());
    run->out = read(outputs + "/out");
    run->err = read(outputs + "/err");
    return run;
}

// What a device, udev or another process names may hold escape sequences,
// line ends and bytes that are not UTF-8: the text output shows them
// escaped, the JSON keeps them as they are (bad bytes as U+FFFD).
TEST(CliPortsProgram, OutsideTextIsShownEscapedAndItsJsonIsAlwaysWritten) {
    PtyPair held;
    FakePortTree tree;
    const std::string byId = "usb-Evil\x1B[2J\nttyS9  free-if00";
    tree.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001",
                 "A5\xC2\x9B"
                 "1m",
                 "FT232R\x1B]0;t\x07", byId, held.SlavePath()});
    tree.OpenToEveryone();
    // 17 bytes: the kernel keeps 15, cutting the last character after one.
    auto holder = StartPortHolder(held.SlavePath(), "\x1B[2J\n串口串口");
    ASSERT_TRUE(holder);
    const ScratchDir outputs("cli-ports-program");
    std::string skipped;
    const auto text = RunProgramOnTree(tree, {"ports"}, outputs.Path(), skipped);
    if (!text) {
        GTEST_SKIP() << skipped;
    }
    EXPECT_EQ(text->exitCode, 0) << text->err;
    EXPECT_EQ(text->err, "");
    EXPECT_EQ(text->out, "/dev/ttyUSB0  busy, held by PID " + std::to_string(holder->Pid()) +
                             R"( (\x1B[2J\n串口串\xE5))" +
                             "\n"
                             R"(  by-id   /dev/serial/by-id/usb-Evil\x1B[2J\nttyS9  free-if00)"
                             "\n"
                             "  driver  ftdi_sio\n"
                             R"(  usb     0403:6001  FT232R\x1B]0;t\x07  serial A5\u009B1m)"
                             "\n");

    const auto json = RunProgramOnTree(tree, {"ports", "--json"}, outputs.Path(), skipped);
    ASSERT_TRUE(json) << skipped;
    EXPECT_EQ(json->exitCode, 0) << json->err;
    const ProfileJson ports = ProfileJson::parse(json->out).at("ports");
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0]["holder"]["pid"], holder->Pid());
    EXPECT_EQ(ports[0]["holder"]["name"], "\x1B[2J\n串口串\xEF\xBF\xBD");
    EXPECT_EQ(ports[0]["by_id"], "/dev/serial/by-id/" + byId);
    EXPECT_EQ(ports[0]["product"], "FT232R\x1B]0;t\x07");
    EXPECT_EQ(ports[0]["serial"],
              "A5\xC2\x9B"
              "1m");
}

// The program itself on the real system, whatever ports it has.
TEST(CliPortsProgram, ListsTheSystemsPortsAsJson) {
    const ProgramRun run = RunProgram({MAROVEL_CLI_PROGRAM, "ports", "--json"});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> listed;
    const ProfileJson json = ProfileJson::parse(run.out);
    for (const ProfileJson& port : json.at("ports")) {
        listed.push_back(port.at("path"));
        EXPECT_NE(port.at("state"), nullptr);
    }
    std::vector<std::string> system;
    ASSERT_TRUE(ReadSystemPortList({}, system));
    EXPECT_EQ(listed, system);
}

}  // namespace
}  // namespace marovel::test
