// marovel-cli provision with 16 simulated hubs on 16 pseudo-terminals, each
// powering up at a random moment in the first 3 s (seed printed), until all
// 16 are written and read back. Parallel means that each unit takes about
// as long as a unit alone, however many others are under way: the slowest
// unit's provisioning time among the 16 is set against a single hub's,
// provisioned alone the same way (target about 1x, not 16x). Times come from
// the hubs' own logs on one clock: a unit runs from the GET that found it
// powered up to the GET that read it back; the wait for that first GET, up
// to one 400 ms poll period, is shown apart. Wall time and the program's CPU
// time per unit (all 16 ports polling included) come from the child.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cli_child.h"
#include "config/record_codec.h"
#include "hubsim/hub_simulator.h"

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

struct UnitTimes {
    double foundMs = 0;  // power-up to the GET that found the hub
    double workMs = 0;   // that GET to the read-back GET
    bool provisioned = false;
};

UnitTimes TimesOf(const hubsim::HubSimulator& hub) {
    UnitTimes times;
    const std::vector<hubsim::ReceivedFrame> frames = hub.Frames();
    const auto found = std::find_if(frames.begin(), frames.end(), [](const auto& f) {
        return f.kind == hubsim::FrameKind::kGet && f.accepted;
    });
    if (std::distance(found, frames.end()) < 3 || (found + 1)->kind != hubsim::FrameKind::kSet ||
        (found + 2)->kind != hubsim::FrameKind::kGet) {
        return times;
    }
    times.foundMs = MsBetween(hub.State().poweredUpAt, found->time);
    times.workMs = MsBetween(found->time, (found + 2)->time);
    times.provisioned = true;
    return times;
}

struct StationRun {
    CliChild child;
    std::vector<UnitTimes> units;
    double lastPowerUpMs = 0;  // from the program's start
};

// Starts one hub per delay, runs the station until it has them all, and
// reads each hub's log; false when a unit was not provisioned.
bool RunStation(const std::vector<int>& powerUpMs, const std::string& profile,
                const std::string& dir, StationRun& run) {
    std::vector<std::unique_ptr<hubsim::HubSimulator>> hubs;
    std::vector<std::string> args = {"provision", profile, "--count",
                                     std::to_string(powerUpMs.size())};
    for (const int delay : powerUpMs) {
        hubsim::Behaviour behaviour;
        behaviour.powerUpAfter = milliseconds(delay);
        std::string error;
        hubs.push_back(hubsim::HubSimulator::Start(behaviour, &error));
        if (!hubs.back()) {
            std::fprintf(stderr, "cli_provision: %s\n", error.c_str());
            return false;
        }
        args.push_back("--port");
        args.push_back(hubs.back()->SlavePath());
    }
    const Clock::time_point start = Clock::now();
    const std::string errFile = dir + "/stderr.txt";
    run.child = RunCli(args, errFile);
    if (run.child.exitCode != 0) {
        std::fprintf(stderr, "cli_provision: marovel-cli exit %d %s; its stderr:\n",
                     run.child.exitCode, run.child.failure.c_str());
        std::ifstream err(errFile);
        std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(err), {}).c_str());
        return false;
    }
    for (const auto& hub : hubs) {
        run.units.push_back(TimesOf(*hub));
        run.lastPowerUpMs = std::max(run.lastPowerUpMs, MsBetween(start, hub->State().poweredUpAt));
        if (!run.units.back().provisioned) {
            std::fprintf(stderr, "cli_provision: a hub was not written and read back\n");
            return false;
        }
    }
    return true;
}

int Run(int argc, char** argv) {
    const long hubCount = OptionValue(argc, argv, "--hubs", 16);
    const long seed = OptionValue(argc, argv, "--seed", 1);
    if (hubCount <= 0) {
        std::fprintf(stderr, "cli_provision: --hubs must be positive\n");
        return 1;
    }
    PrintHeader("marovel-cli provision: hubs powering up at random moments on parallel ports",
                "simulated hubs (3 s configuration window) on pseudo-terminals in this process, "
                "marovel-cli provision --count N as a child; unit times from the hubs' logs, "
                "wall and CPU time from the child.");
    std::string dir = (std::filesystem::temp_directory_path() / "marovel-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("cli_provision: mkdtemp");
        return 1;
    }
    const std::string profile = dir + "/profile.json";
    std::ofstream(profile) << R"({"format": "marovel-profile", "version": 1,
        "hub_port": {"baud": 115200}, "ports": [{}, {}, {"baud": 57600, "parity": "even"}, {}]})";

    StationRun alone;
    StationRun parallel;
    std::mt19937 random(static_cast<unsigned>(seed));
    std::uniform_int_distribution<int> moment(0, 2999);
    std::vector<int> powerUps;
    for (long i = 0; i < hubCount; ++i) {
        powerUps.push_back(moment(random));
    }
    const bool ok =
        RunStation({200}, profile, dir, alone) && RunStation(powerUps, profile, dir, parallel);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!ok) {
        return 1;
    }

    std::vector<double> work;
    std::vector<double> found;
    for (const UnitTimes& unit : parallel.units) {
        work.push_back(unit.workMs);
        found.push_back(unit.foundMs);
    }
    const double aloneMs = alone.units.front().workMs;
    std::printf("one hub alone: unit %.2f ms (found %.1f ms after its power-up); process %.0f ms\n",
                aloneMs, alone.units.front().foundMs, alone.child.wallMs);
    std::printf("%ld hubs, power-ups at random in 0-3 s (seed %ld), the last at %.0f ms:\n",
                hubCount, seed, parallel.lastPowerUpMs);
    std::printf("  unit (found -> read back)   median %6.2f ms   max %6.2f ms   max/alone %.2fx\n",
                Median(work), Maximum(work), Maximum(work) / aloneMs);
    std::printf(
        "  power-up -> found           median %6.1f ms   max %6.1f ms (poll period 400 ms)\n",
        Median(found), Maximum(found));
    std::printf("  wall time %.0f ms, of which %.0f ms after the last power-up\n",
                parallel.child.wallMs, parallel.child.wallMs - parallel.lastPowerUpMs);
    std::printf("  CPU %.1f ms in all, %.2f ms per unit (every port polling included)\n",
                parallel.child.cpuMs, parallel.child.cpuMs / static_cast<double>(hubCount));
    PrintFooter("cli_provision", argc, argv);
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
