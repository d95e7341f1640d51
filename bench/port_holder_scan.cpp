// Holder scan: what the look for other programs holding a port adds to each
// open of the serial link.
//
// The scan reads every process's descriptor list under /proc, so its cost
// grows with the processes and descriptors on the machine; both are counted
// and printed with the figures. The scan runs alone on a pseudo-terminal's
// slave, then as part of a whole SerialLink Open + Close (open,
// terminal check, scan, lock, line settings, reader start and stop).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "link/port_holders.h"
#include "link/serial_link.h"
#include "link/unique_fd.h"

namespace marovel::bench {
namespace {

void PrintRow(const char* what, const std::vector<double>& ms) {
    std::printf("  %-40s median %7.3f ms   p99 %7.3f ms   min %7.3f ms   max %7.3f ms\n", what,
                Median(ms), Percentile(ms, 99), Minimum(ms), Maximum(ms));
}

int Run(int argc, char** argv) {
    const long runs = OptionValue(argc, argv, "--runs", 200);
    if (runs <= 0) {
        std::fprintf(stderr, "port_holder_scan: --runs must be positive\n");
        return 1;
    }
    PrintHeader("Holder scan: the look for other programs on a port, at each open",
                "FindPortHolders on a pseudo-terminal's slave (every /proc/PID/fd entry "
                "stat()ed), then SerialLink Open + Close on the same port, each "
                "repeated; wall-clock time per call.");
    const UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char path[128];
    if (!master.Valid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0 ||
        ptsname_r(master.Get(), path, sizeof path) != 0) {
        std::fprintf(stderr, "port_holder_scan: cannot make a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // The device's end keeps a slave open too, so that the port never hangs up.
    const UniqueFd slave(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    struct stat node {};
    if (!slave.Valid() || fstat(slave.Get(), &node) != 0) {
        std::fprintf(stderr, "port_holder_scan: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const ProcessCount before = CountProcesses();

    std::vector<double> scans;
    for (long i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        const PortHolders holders = FindPortHolders(node.st_rdev);
        scans.push_back(MsBetween(start, Clock::now()));
        if (!holders.processes.empty()) {
            std::fprintf(stderr, "port_holder_scan: %s is held by pid %ld (%s); no figures\n", path,
                         holders.processes.front().pid, holders.processes.front().name.c_str());
            return 1;
        }
    }
    std::vector<double> opens;
    const LinkSettings settings = HubLinkSettings({});
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    for (long i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        const bool opened = link->Open(settings, path);
        link->Close();
        opens.push_back(MsBetween(start, Clock::now()));
        if (!opened) {
            std::fprintf(stderr, "port_holder_scan: the link did not open: %s\n",
                         LinkFailureText(link->LastFailure(), TextLanguage::kEnglish).c_str());
            return 1;
        }
    }
    const ProcessCount after = CountProcesses();
    std::printf("machine: %ld processes with %ld descriptors in all (%ld and %ld after)\n",
                before.processes, before.descriptors, after.processes, after.descriptors);
    PrintRow("FindPortHolders", scans);
    PrintRow("SerialLink Open + Close", opens);
    std::printf(
        "\nRESULT port_holder_scan: %.3f ms per scan (median of %ld, p99 %.3f ms) over %ld "
        "processes and %ld descriptors; a whole open and close takes %.3f ms (median)\n",
        Median(scans), runs, Percentile(scans, 99), before.processes, before.descriptors,
        Median(opens));
    PrintFooter("port_holder_scan", argc, argv);
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
