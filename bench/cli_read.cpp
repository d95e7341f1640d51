// marovel-cli read, from the process's start to its exit, against a hub that
// answers at once (the simulated hub, always configurable, on a
// pseudo-terminal), next to the time its bytes take on a real line: GET and
// the record, 107 bytes of 10 bits at 115200 baud, 9.3 ms. A pseudo-terminal
// has no line rate, so what is measured is everything but the wire: process
// start, port open (with the holder scan), the exchange, output and exit.
// `marovel-cli --version` is timed the same way, for the cost of a process
// start alone.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cli_child.h"
#include "hubsim/hub_simulator.h"

namespace marovel::bench {
namespace {

constexpr double kWireMs = 107 * 10 * 1000.0 / 115200;

void PrintRow(const char* what, const std::vector<double>& ms) {
    std::printf("  %-44s median %7.2f ms   p90 %7.2f ms   min %7.2f ms   max %7.2f ms\n", what,
                Median(ms), Percentile(ms, 90), Minimum(ms), Maximum(ms));
}

int Run(int argc, char** argv) {
    const long runs = OptionValue(argc, argv, "--runs", 50);
    if (runs <= 0) {
        std::fprintf(stderr, "cli_read: --runs must be positive\n");
        return 1;
    }
    PrintHeader("marovel-cli read: process start to exit",
                "posix_spawn of marovel-cli read --port PTY to waitpid, each run alone, against "
                "the simulated hub in this process (always configurable); the same for "
                "marovel-cli --version; wall-clock and the child's CPU time.");
    hubsim::Behaviour always;
    always.alwaysConfigurable = true;
    std::string error;
    auto hub = hubsim::HubSimulator::Start(always, &error);
    if (!hub) {
        std::fprintf(stderr, "cli_read: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> read;
    std::vector<double> readCpu;
    std::vector<double> version;
    for (long i = -3; i < runs; ++i) {  // three runs warm the caches first
        const CliChild child = RunCli({"read", "--port", hub->SlavePath()});
        const CliChild bare = RunCli({"--version"});
        if (child.exitCode != 0 || bare.exitCode != 0) {
            std::fprintf(stderr, "cli_read: run %ld failed: exit %d %s / %d %s\n", i,
                         child.exitCode, child.failure.c_str(), bare.exitCode,
                         bare.failure.c_str());
            return 1;
        }
        if (i >= 0) {
            read.push_back(child.wallMs);
            readCpu.push_back(child.cpuMs);
            version.push_back(bare.wallMs);
        }
    }
    if (hub->Frames().size() != static_cast<size_t>(runs + 3)) {
        std::fprintf(stderr, "cli_read: the hub saw %zu frames, not one GET per run\n",
                     hub->Frames().size());
        return 1;
    }
    std::printf("%ld runs:\n", runs);
    PrintRow("marovel-cli read (wall)", read);
    PrintRow("marovel-cli read (CPU, user + system)", readCpu);
    PrintRow("marovel-cli --version (wall)", version);
    std::printf("  107 bytes on the wire at 115200 baud:          %7.2f ms (computed)\n", kWireMs);
    std::printf("  read median beyond a bare process start:       %7.2f ms\n",
                Median(read) - Median(version));
    PrintFooter("cli_read", argc, argv);
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
