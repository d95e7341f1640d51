// Traffic cost: the CPU time the program spends while a hub on its open link
// sends steadily, as a hub in normal operation forwards bus traffic to the PC.
//
// The program under test runs in a child process (window_child.h): the real
// main window (offscreen unless QT_QPA_PLATFORM says otherwise) with
// MainDialog, after Set with the restart declined, so that its link stays
// open. The parent runs the simulated hub and makes it send the flood pattern
// at 115200 baud line rate (11,520 bytes a second), first in single bytes,
// then in 64-byte bursts, each write due at its own time from the start of
// the phase. Around each phase it reads the child's per-thread CPU time and
// wake-ups from /proc; the sender's own cost is the parent's and is not
// counted. Afterwards the child reports what its window received, which must
// be every byte, in order (checksum).
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "hubsim/hub_simulator.h"
#include "window_child.h"

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

constexpr uint64_t kLineRate = 11520;  // bytes a second at 115200 baud, 8N1
constexpr milliseconds kSettle{1000};

struct Phase {
    const char* title;
    size_t burst;  // bytes per write
};

struct Sent {
    uint64_t bytes = 0;
    double seconds = 0;
    double latestMs = 0;  // the latest a write started after it was due
};

// Writes `burst`-byte pieces of the flood pattern through the hub, piece k
// due at k * burst / rate seconds from the start, continuing the pattern at
// `next`. A piece that comes late is still written on its own.
bool SendPaced(hubsim::HubSimulator& hub, size_t burst, double seconds, uint64_t& next,
               Sent& sent) {
    const uint64_t pieces = static_cast<uint64_t>(seconds * kLineRate) / burst;
    const Clock::time_point start = Clock::now();
    std::vector<uint8_t> piece(burst);
    for (uint64_t k = 0; k < pieces; ++k) {
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(k * burst) / kLineRate));
        const auto sinceEpoch = due.time_since_epoch();
        const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        const timespec wake{static_cast<time_t>(wholeSeconds.count()),
                            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  sinceEpoch - wholeSeconds)
                                                  .count())};
        int slept;
        while ((slept = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr)) == EINTR) {
        }
        if (slept != 0) {
            std::fprintf(stderr, "rx_traffic_cost: clock_nanosleep: %s\n", std::strerror(slept));
            return false;
        }
        sent.latestMs = std::max(sent.latestMs, MsBetween(due, Clock::now()));
        for (uint8_t& b : piece) {
            b = hubsim::FloodByte(next++);
        }
        if (!hub.Write(piece)) {
            std::fprintf(stderr, "rx_traffic_cost: the hub refused to write\n");
            return false;
        }
        sent.bytes += burst;
    }
    sent.seconds = MsBetween(start, Clock::now()) / 1000;
    return true;
}

int RunParent(int argc, char** argv) {
    const long phaseSeconds = OptionValue(argc, argv, "--seconds", 10);
    if (phaseSeconds <= 0) {
        std::fprintf(stderr, "rx_traffic_cost: --seconds must be positive\n");
        return 1;
    }
    UseOffscreenUnlessSet();
    PrintHeader("Traffic cost: link open, the hub sending at 115200 baud line rate",
                "the real QtDialogWindow + MainDialog in a child process (offscreen unless "
                "QT_QPA_PLATFORM says otherwise), after Set with the restart declined (link "
                "open); the parent's simulated hub writes the flood pattern at 11520 bytes/s, "
                "paced (each write due at its own time), in single bytes and then in 64-byte "
                "bursts; the child's per-thread CPU time (/proc/<pid>/task/*/schedstat) and "
                "wake-ups are read around each phase. The sender's cost is not counted.");
    // Late wake-ups would bunch the single bytes into runs.
    if (prctl(PR_SET_TIMERSLACK, 1UL) != 0) {
        std::perror("rx_traffic_cost: PR_SET_TIMERSLACK");
    }
    std::string error;
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    const auto hub = hubsim::HubSimulator::Start(behaviour, &error);
    if (!hub) {
        std::fprintf(stderr, "rx_traffic_cost: cannot start the simulated hub: %s\n",
                     error.c_str());
        return 1;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("rx_traffic_cost: readlink /proc/self/exe");
        return 1;
    }
    self[length] = '\0';
    WindowChild child;
    if (!child.Start(self, hub->SlavePath(), milliseconds(10000))) {
        std::fprintf(stderr, "rx_traffic_cost: the child did not reach its open-link state\n");
        return 1;
    }
    std::printf("child %d (Qt platform %s) with the link open on %s\n\n", child.Pid(),
                child.Platform().c_str(), hub->SlavePath().c_str());
    std::this_thread::sleep_for(kSettle);

    const Phase phases[] = {{"single bytes", 1}, {"64-byte bursts", 64}};
    uint64_t next = 0;
    ReceivedCounts counts;
    std::string summary;
    bool met = true;
    for (const Phase& phase : phases) {
        ProcessSample before;
        ProcessSample after;
        Sent sent;
        if (!SampleProcess(child.Pid(), before) ||
            !SendPaced(*hub, phase.burst, static_cast<double>(phaseSeconds), next, sent) ||
            !SampleProcess(child.Pid(), after)) {
            return 1;
        }
        char title[128];
        std::snprintf(title, sizeof title, "%s, %.0f bytes/s sent (latest write %.2f ms late)",
                      phase.title, static_cast<double>(sent.bytes) / sent.seconds, sent.latestMs);
        const PhaseCost cost = PrintPhase(title, before, after, sent.seconds);
        const uint64_t deliveriesBefore = counts.deliveries;
        if (!child.Report(next, counts) || counts.bytes != next ||
            counts.checksum != hubsim::FloodChecksum(next)) {
            std::fprintf(stderr,
                         "rx_traffic_cost: the window received %llu of %llu bytes (checksum "
                         "%08x, expected %08x); no figures\n",
                         static_cast<unsigned long long>(counts.bytes),
                         static_cast<unsigned long long>(next), counts.checksum,
                         hubsim::FloodChecksum(next));
            return 1;
        }
        const uint64_t deliveries = counts.deliveries - deliveriesBefore;
        const double share = cost.cpuMs / (sent.seconds * 10);
        std::printf("  %llu deliveries to the window, mean block %.1f bytes\n\n",
                    static_cast<unsigned long long>(deliveries),
                    static_cast<double>(sent.bytes) / static_cast<double>(deliveries));
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s%s: %.2f %% of one core (%.1f ms CPU in %.1f s, %llu deliveries, "
                      "mean block %.1f bytes)",
                      summary.empty() ? "" : "; ", phase.title, share, cost.cpuMs, sent.seconds,
                      static_cast<unsigned long long>(deliveries),
                      static_cast<double>(sent.bytes) / static_cast<double>(deliveries));
        summary += line;
        met = met && share <= 2.0;
    }
    const int exitCode = child.Stop();
    if (exitCode != 0) {
        std::fprintf(stderr, "rx_traffic_cost: the child failed (exit %d)\n", exitCode);
        return 1;
    }
    std::printf(
        "RESULT rx_traffic_cost: %s; every byte received in order (checksum); target at most "
        "2 %% of one core: %s\n",
        summary.c_str(), met ? "met" : "MISSED");
    PrintFooter("rx_traffic_cost", argc, argv, QtPlatformEnvironment().c_str());
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        return marovel::bench::RunWindowChild(argc, argv, argv[2]);
    }
    return marovel::bench::RunParent(argc, argv);
}
