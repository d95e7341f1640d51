// marovel-cli's view of the system's ports on a fake device tree that
// libudev reads as the system's (umockdev): the ports command, in the
// test's process and as the real program, with a busy port (a real
// pseudo-terminal held by another process), one this user may not open (run
// as nobody), adapters that name themselves and one that the hardware
// database names, their by-id and by-path links; and the choice of a port
// when --port is left out.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "config/choice_json.h"
#include "support/forked_child.h"
#include "support/mock_devices.h"
#include "support/pty_pair.h"
#include "support/run_program.h"

namespace marovel::test {
namespace {

// What one call of RunIn left behind. It has no failure text as ProgramRun has, because no process
// is started that could fail to run.
struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Calls the command line's entry point inside the test's process and collects both streams as
// strings. The caller gives only the command and its options: the program name is put in front
// here, since argv[0] is not an argument. The vector is taken by value, so that insertion changes
// only this copy.
CliRun RunIn(std::vector<const char*> args) {
    args.insert(args.begin(), "marovel-cli");
    std::ostringstream out;
    std::ostringstream err;
    const int exitCode = cli::RunCli(static_cast<int>(args.size()), args.data(), {out, err});
    return {exitCode, out.str(), err.str()};
}

// The full link paths that the output is expected to show. The names inside them repeat those
// given to AddUsb in SetUp, so a change to one has to be made in both.
const std::string kFtdiById = MockDevices::ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const std::string kFtdiByPath = MockDevices::ByPath("pci-0000:00:14.0-usb-0:1:1.0-port0");
const std::string kCh340ByPath = MockDevices::ByPath("pci-0000:00:14.0-usb-0:2:1.0-port0");

// Six devices are added to the tree and four of them are ports to list. Tests that need a busy
// port start a holder on held themselves; without one, ttyUSB0 has its terminal but no holder.
class CliPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last value puts the pseudo-terminal behind this node, so a process that holds held's
        // slave side makes ttyUSB0 busy.
        devices.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART",
                        "FTDI", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                        "pci-0000:00:14.0-usb-0:1:1.0-port0", held.SlavePath()});
        // No strings and no serial number: the database names it, the
        // socket tells it apart.
        devices.AddUsb({"ttyUSB1", "ch341-uart", "1a86", "7523", "", "", "", "",
                        "pci-0000:00:14.0-usb-0:2:1.0-port0"});
        // It names its product but no manufacturer and has no links: the listing must still show a
        // vendor, and must leave out the by-id, by-path and serial parts.
        devices.AddUsb({"ttyACM0", "cdc_acm", "2341", "0043", "", "Arduino Uno"});
        devices.Add({"ttyS0", true, "4"});
        devices.Add({"ttyS1", true, "0"});  // a phantom: not listed
        devices.Add({"tty0", false});       // virtual: not listed
    }

    // Declared before devices so that it is built first and destroyed last: the tree's ttyUSB0
    // node refers to this terminal for as long as the tree exists.
    PtyPair held;
    MockDevices devices;
};

TEST_F(CliPortsTest, EachPortWithItsDetailsAndWhetherItCouldBeTaken) {
    // Kept in scope to the end of the test, since every run below must find the port busy and the
    // expected texts quote this process's PID.
    auto holder = StartPortHolder(held.SlavePath(), "minicom");
    ASSERT_TRUE(holder);
    // The rows are in order of path (ttyACM0, ttyS0, ttyUSB0, ttyUSB1), not in the order SetUp
    // adds them. A detail that is not known has no line at all: ttyS0 shows only its driver.
    const std::string expected =
        "/dev/ttyACM0  free\n"
        "  driver  cdc_acm\n"
        "  usb     2341:0043\n"
        "  vendor  Arduino SA\n"
        "  model   Arduino Uno\n"
        "/dev/ttyS0  free\n"
        "  driver  serial8250\n"
        "/dev/ttyUSB0  busy, held by PID " +
        std::to_string(holder->Pid()) +
        " (minicom)\n"
        "  by-id   " +
        kFtdiById + "\n  by-path " + kFtdiByPath +
        "\n"
        "  driver  ftdi_sio\n"
        "  usb     0403:6001  serial A50285BI\n"
        "  vendor  FTDI\n"
        "  model   FT232R USB UART\n"
        "/dev/ttyUSB1  free\n"
        "  by-path " +
        kCh340ByPath +
        "\n"
        "  driver  ch341-uart\n"
        "  usb     1a86:7523\n"
        "  vendor  QinHeng Electronics\n"
        "  model   CH340 serial converter\n";
    const CliRun text = RunIn({"ports"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, expected);

    // The real program, on the same tree.
    const ProgramRun program = RunProgram({MAROVEL_CLI_PROGRAM, "ports"});
    ASSERT_EQ(program.failure, "");
    EXPECT_EQ(program.exitCode, 0) << program.err;
    EXPECT_EQ(program.out, expected);

    const ProgramRun json = RunProgram({MAROVEL_CLI_PROGRAM, "ports", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const ProfileJson ports = ProfileJson::parse(json.out).at("ports");
    // Asserted before any row is indexed. The indexes below follow the path order of the text: 1
    // is ttyS0, 2 is ttyUSB0 and 3 is ttyUSB1.
    ASSERT_EQ(ports.size(), 4u);
    // The whole object is compared, so a key that goes missing or is added fails the test. In JSON
    // an unknown value is a null under its key, where the text drops the line.
    EXPECT_EQ(ports[2],
              ProfileJson({{"path", "/dev/ttyUSB0"},
                           {"by_id", kFtdiById},
                           {"by_path", kFtdiByPath},
                           {"driver", "ftdi_sio"},
                           {"vendor_id", "0403"},
                           {"product_id", "6001"},
                           {"serial", "A50285BI"},
                           {"product", "FT232R USB UART"},
                           {"manufacturer", "FTDI"},
                           {"model", "FT232R USB UART"},
                           {"name", nullptr},
                           {"state", "busy"},
                           {"holder", {{"pid", holder->Pid()}, {"name", "minicom"}}},
                           {"group", nullptr},
                           {"reason",
                            "busy, held by PID " + std::to_string(holder->Pid()) + " (minicom)"}}));
    // The device gave no strings, so product stays null while manufacturer and model carry the
    // names from the database. A free port has neither holder nor reason.
    EXPECT_EQ(ports[3], ProfileJson({{"path", "/dev/ttyUSB1"},
                                     {"by_id", nullptr},
                                     {"by_path", kCh340ByPath},
                                     {"driver", "ch341-uart"},
                                     {"vendor_id", "1a86"},
                                     {"product_id", "7523"},
                                     {"serial", nullptr},
                                     {"product", nullptr},
                                     {"manufacturer", "QinHeng Electronics"},
                                     {"model", "CH340 serial converter"},
                                     {"name", nullptr},
                                     {"state", "free"},
                                     {"holder", nullptr},
                                     {"group", nullptr},
                                     {"reason", nullptr}}));
    EXPECT_EQ(ports[1]["path"], "/dev/ttyS0");
    EXPECT_EQ(ports[1]["by_path"], nullptr);
    EXPECT_EQ(ports[1]["manufacturer"], nullptr);
}

TEST_F(CliPortsTest, APortThisUserMayNotOpenNamesTheGroupAndTheFix) {
    // The program is expected to report the group by name, so the system running the test must
    // know group 20 as dialout.
    constexpr gid_t kDialout = 20;
    // Comes before the chown and chmod below, so that the narrower rights of this one node are the
    // last ones set.
    devices.OpenToEveryone();
    const std::string node = devices.Root() + "/dev/ttyUSB1";
    ASSERT_EQ(chown(node.c_str(), 0, kDialout), 0) << std::strerror(errno);
    // Owner and group may read and write, others nothing. Nobody is neither root nor in the group,
    // so its open is refused.
    ASSERT_EQ(chmod(node.c_str(), 0660), 0) << std::strerror(errno);
    // User rights are dropped in a child, which leaves the test's own process with the rights it
    // needs. The child only reports lines; the parent checks them in the same order: exit code,
    // JSON row, text row. If the drop fails, its message arrives as the first line and shows up in
    // the comparison with "0".
    ForkedChild child([](const ForkedChild::Channel& channel) {
        if (!DropToNobody()) {
            channel.Report("cannot become nobody");
            return 1;
        }
        const CliRun json = RunIn({"ports", "--json"});
        channel.Report(std::to_string(json.exitCode));
        // dump() without an indent writes no line breaks, so the row travels as a single line.
        channel.Report(ProfileJson::parse(json.out)["ports"][3].dump());
        const CliRun text = RunIn({"ports"});
        // Cuts out one row, from the port's path up to but not including its line end, to compare
        // it whole with the path, two spaces and the reason.
        const size_t row = text.out.find("/dev/ttyUSB1");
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
    EXPECT_EQ(child.Line(), "/dev/ttyUSB1  " + reason);
}

// Ports that cannot be told apart by the program are a usage error, exit code 2, with nothing
// opened. Only ttyUSB0 has a by-id link to show; ttyUSB1 has just a by-path link, which this list
// leaves out.
TEST_F(CliPortsTest, WithoutPortSeveralPortsAreListed) {
    const CliRun several = RunIn({"read"});
    EXPECT_EQ(several.exitCode, 2);
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(several.err,
              "there are several serial ports; choose with --port:\n"
              "  /dev/ttyACM0\n"
              "  /dev/ttyS0\n"
              "  /dev/ttyUSB0  (" +
                  kFtdiById +
                  ")\n"
                  "  /dev/ttyUSB1\n");
}

// The tree holds only a phantom port, which must not count as a choice. Having no port at all
// exits with 3, unlike the 2 for having several.
TEST(CliPorts, WithoutPortAndNoPortTheAdapterIsAskedFor) {
    MockDevices none;
    none.Add({"ttyS1", true, "0"});
    const CliRun run = RunIn({"reset"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "no serial port found (is the adapter plugged in?); name one with --port\n");
}

// The phantom is passed over, which leaves one candidate. The open then fails on the plain file,
// and the path in that message proves which port was chosen.
TEST(CliPorts, WithoutPortTheOnlyPortIsTaken) {
    MockDevices one;
    one.Add({"ttyS1", true, "0"});
    one.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001"});  // its node a file, no terminal
    const CliRun read = RunIn({"read", "--format", "hex"});
    EXPECT_EQ(read.exitCode, 3);
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(read.err, "/dev/ttyUSB0: cannot open the port: not a serial port\n");
}

// What a device, udev or another process names may hold escape sequences,
// line ends and bytes that are not UTF-8: the text output shows them
// escaped, the JSON keeps them as they are (bad bytes as U+FFFD).
TEST(CliPortsProgram, OutsideTextIsShownEscapedAndItsJsonIsAlwaysWritten) {
    PtyPair held;
    MockDevices devices;
    // Used for the device and again for the expected JSON, which must give the escape character
    // back unchanged.
    const std::string byId = "usb-Evil\x1B[2J-if00";
    // The serial's literal is split because a hex escape takes every hex digit after it: "\x9B1m"
    // would read the 1 as part of the escape. The product holds a line end followed by what looks
    // like another port's row. The manufacturer is empty, so the vendor shown has to come from the
    // database.
    devices.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001",
                    "A5\xC2\x9B"
                    "1m",
                    "FT232R\x1B]0;t\x07\nttyS9  free", "", byId, "", held.SlavePath()});
    // 17 bytes: the kernel keeps 15, cutting the last character after one.
    auto holder = StartPortHolder(held.SlavePath(), "\x1B[2J\n串口串口");
    ASSERT_TRUE(holder);
    const ProgramRun text = RunProgram({MAROVEL_CLI_PROGRAM, "ports"});
    ASSERT_EQ(text.failure, "");
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, "/dev/ttyUSB0  busy, held by PID " + std::to_string(holder->Pid()) +
                            R"( (\x1B[2J\n串口串\xE5))"
                            "\n"
                            R"(  by-id   /dev/serial/by-id/usb-Evil\x1B[2J-if00)"
                            "\n"
                            "  driver  ftdi_sio\n"
                            R"(  usb     0403:6001  serial A5\u009B1m)"
                            "\n"
                            "  vendor  Future Technology Devices International, Ltd\n"
                            R"(  model   FT232R\x1B]0;t\x07\nttyS9  free)"
                            "\n");

    const ProgramRun json = RunProgram({MAROVEL_CLI_PROGRAM, "ports", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const ProfileJson ports = ProfileJson::parse(json.out).at("ports");
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0]["holder"]["pid"], holder->Pid());
    // The one leftover byte becomes one U+FFFD, while the escape character and line end before it
    // come back from the parser as they were set.
    EXPECT_EQ(ports[0]["holder"]["name"], "\x1B[2J\n串口串\xEF\xBF\xBD");
    EXPECT_EQ(ports[0]["by_id"], "/dev/serial/by-id/" + byId);
    EXPECT_EQ(ports[0]["product"], "FT232R\x1B]0;t\x07\nttyS9  free");
    EXPECT_EQ(ports[0]["serial"],
              "A5\xC2\x9B"
              "1m");
}

}  // namespace
}  // namespace marovel::test
