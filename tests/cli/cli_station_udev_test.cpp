// marovel-cli provision on a system where udev runs, with a fake device
// tree (umockdev) whose uevents reach the station: it watches a cable's
// position, hears the adapter there pulled out and another one plugged in
// (a different ttyUSB, a different adapter), and records each unit with the
// position's by-path name and the adapter's by-id name. The station runs in
// a mount namespace of its own, where /run/udev holds udev's control socket
// and its database, written before each uevent, as the udev daemon does.
// Its --port is the station's own link to
// the position, made outside /dev: umockdev emulates the ioctls of every
// terminal a program opens by a /dev name, which a real hub's line needs.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/choice_json.h"
#include "hubsim/hub_simulator.h"
#include "link/unique_fd.h"
#include "support/json_lines.h"
#include "support/mock_devices.h"
#include "support/running_program.h"
#include "support/scratch_dir.h"
#include "support/simulated_hub.h"

namespace marovel::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kDeadline{15000};

std::string Contents(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Waits until the file holds text, woken by each write to it; false at the
// deadline.
bool WaitForText(const std::string& path, const std::string& text, milliseconds timeout) {
    const UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    EXPECT_TRUE(watch.Valid());
    EXPECT_GE(inotify_add_watch(watch.Get(), path.c_str(), IN_MODIFY), 0) << path;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Contents(path).find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd wait = {watch.Get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char events[4096];
        while (read(watch.Get(), events, sizeof events) > 0) {
        }
    }
    return true;
}

bool Restarted(const hubsim::HubState& s) {
    for (const auto& frame : s.frames) {
        if (frame.kind == hubsim::FrameKind::kReset) {
            return true;
        }
    }
    return false;
}

TEST(CliStationUdev, ACablePositionIsWatchedThroughUnplugAndPlugEvents) {
    const ScratchDir scratch("cli-station-udev");
    const std::string dir = scratch.Path();
    // The namespace and udev's /run/udev in it. A system that allows no
    // namespace cannot run this test.
    const std::string runDir = dir + "/run";
    std::filesystem::create_directories(runDir + "/udev/data");
    scratch.File("run/udev/control", "");
    const std::string inNamespace = "mount --bind " + runDir + " /run && exec \"$@\"";
    const ProgramRun probe = RunProgram({"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                                         inNamespace, "sh", "test", "-e", "/run/udev/control"});
    if (!probe.failure.empty() || probe.exitCode != 0) {
        GTEST_SKIP() << "no mount namespace: " << probe.failure << probe.err;
    }

    ASSERT_EQ(setenv("XDG_DATA_HOME", dir.c_str(), 1), 0);
    const std::string profile = scratch.File(
        "port3.json",
        R"({"format": "marovel-profile", "version": 1, "ports": [{}, {}, {"baud": 115200}, {}]})");
    const std::string trace = dir + "/trace";
    const std::string log = dir + "/units.log";

    hubsim::Behaviour always;
    always.alwaysConfigurable = true;
    auto first = StartHub(always);
    ASSERT_TRUE(first);
    MockDevices devices;
    const std::string socket = "pci-0000:00:14.0-usb-0:3:1.0-port0";
    const std::string position = MockDevices::ByPath(socket);
    // What udev's database holds of an adapter's tty: its links.
    const auto database = [&](const std::string& tty, const std::string& byId) {
        scratch.File("run/udev/data/+tty:" + tty,
                     "S:serial/by-id/" + byId + "\nS:serial/by-path/" + socket + "\n");
    };
    // The position's link leads to the adapter plugged in, as udev's does.
    const std::string port = dir + "/position";
    const auto link = [&](const std::string& to) {
        const std::string made = port + ".new";
        ASSERT_EQ(symlink(to.c_str(), made.c_str()), 0) << std::strerror(errno);
        ASSERT_EQ(rename(made.c_str(), port.c_str()), 0) << std::strerror(errno);
    };
    link(first->SlavePath());
    database("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    devices.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI",
                    "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", socket, "", "", "",
                    first->SlavePath()});

    RunningProgram station({"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", inNamespace, "sh",
                            MAROVEL_CLI_PROGRAM, "provision", profile, "--port", port, "--json",
                            "--reset", "--log", log, "--trace", trace});
    ASSERT_EQ(station.Failure(), "");
    // What the station said, when it did not get as far as the test.
    const auto told = [&station] {
        station.Signal(SIGINT);
        const ProgramRun run = station.Finish(kDeadline);
        return run.err + run.out;
    };
    ASSERT_TRUE(first->WaitUntil(Restarted, kDeadline)) << told();

    // Pulled out: the station hears it and closes the port.
    first->Vanish();
    ASSERT_EQ(unlink(port.c_str()), 0) << std::strerror(errno);
    devices.Unplug("ttyUSB0");
    ASSERT_TRUE(WaitForText(trace, "closed: the port has gone", kDeadline)) << told();

    // Another adapter in the same socket: another tty, no strings of its
    // own. Only its uevent can wake the station, which tries no port on a
    // timer where udev runs.
    auto second = StartHub(always);
    ASSERT_TRUE(second);
    link(second->SlavePath());
    database("ttyUSB1", "usb-1a86_USB_Serial-if00-port0");
    devices.AddUsb({"ttyUSB1", "ch341-uart", "1a86", "7523", "", "", "",
                    "usb-1a86_USB_Serial-if00-port0", socket, "", "", "", second->SlavePath()});
    ASSERT_TRUE(second->WaitUntil(Restarted, kDeadline)) << told();
    ASSERT_TRUE(station.Signal(SIGINT));

    const ProgramRun run = station.Finish(kDeadline);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const std::vector<ProfileJson> units = JsonLines(run.out);
    ASSERT_EQ(units.size(), 2u) << run.out;
    const char* byIds[] = {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                           "usb-1a86_USB_Serial-if00-port0"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("unit " + std::to_string(i + 1));
        EXPECT_EQ(units[i]["port"], port);
        EXPECT_EQ(units[i]["by_path"], position);
        EXPECT_EQ(units[i]["by_id"], MockDevices::ById(byIds[i]));
        EXPECT_EQ(units[i]["result"], "written");
    }
    // The log keeps what standard output showed.
    const std::vector<ProfileJson> logged = JsonLines(Contents(log));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["by_path"], position);
    EXPECT_EQ(logged[1]["by_path"], position);

    const std::string watching = port + ": watching for hubs (" + position + ", ";
    EXPECT_NE(run.err.find(watching + MockDevices::ById(byIds[0]) + ", FT232R USB UART)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(port + ": the adapter has gone; waiting for it to come back\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(watching + MockDevices::ById(byIds[1]) + ", CH340 serial converter)\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace marovel::test
