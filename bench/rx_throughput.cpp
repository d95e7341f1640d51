// Receive throughput: the simulated hub floods the link as fast as the
// pseudo-terminal takes it, and every byte must reach the reply interpreter
// in order.
//
// The real main window (offscreen) runs MainDialog behind an RxProbe on the
// real serial link. Just before each delivery reaches MainDialog::OnHubBytes
// the probe folds the block into a running FNV-1a checksum and counts it into
// the block-size histogram. The interpreter keeps what fits in its 2047
// bytes, as it does between exchanges, and the rest of the flood passes
// through it. The figure is the byte count over the time from asking the hub
// to flood to the last byte handled.
#include <QApplication>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "bench_support.h"
#include "hubsim/hub_simulator.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_harness.h"

namespace marovel::bench {
namespace {

// Waits this long after the last byte for any byte too many.
constexpr std::chrono::milliseconds kAfterglow{300};

// Bucket b holds blocks of 2^b to 2^(b+1)-1 bytes; the last one is exactly
// the reader's block capacity of 2048.
constexpr size_t kBuckets = 12;

size_t Bucket(uint32_t length) {
    size_t bucket = 0;
    while ((2u << bucket) <= length && bucket + 1 < kBuckets) {
        ++bucket;
    }
    return bucket;
}

int Run(int argc, char** argv) {
    const long mib = OptionValue(argc, argv, "--mib", 64);
    if (mib <= 0) {
        std::fprintf(stderr, "rx_throughput: --mib must be positive\n");
        return 1;
    }
    const uint64_t total = static_cast<uint64_t>(mib) << 20;
    UseOffscreenUnlessSet();
    QuietKnownQtWarnings();
    QApplication app(argc, argv);
    PrepareQtApplication();
    PrintHeader("Receive throughput: simulated hub floods the link",
                "real QtDialogWindow + MainDialog (offscreen), real serial link on a "
                "pseudo-terminal, simulated hub flooding its pattern as fast as the pty takes "
                "it; every block handed to MainDialog::OnHubBytes is counted and checksummed on "
                "the window thread. Time: from asking the hub to flood to the last byte handled.");

    std::string error;
    const auto hub = hubsim::HubSimulator::Start({}, &error);
    if (!hub) {
        std::fprintf(stderr, "rx_throughput: cannot start the simulated hub: %s\n", error.c_str());
        return 1;
    }
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    QtDialogWindow window(IDD_MAIN_DIALOG);
    MainDialog dlg(window, *link, OnlyPort(hub->SlavePath()));
    EventWait wait;
    uint64_t received = 0;
    uint64_t deliveries = 0;
    uint32_t checksum = hubsim::kFnvOffset;
    std::array<uint64_t, kBuckets> blocks{};
    std::array<uint64_t, kBuckets> bytes{};
    Clock::time_point lastAt;
    test::EventProbe probe = RxProbe(
        dlg,
        [&](std::span<const uint8_t> block) {
            checksum = hubsim::Fnv1a(block, checksum);
            received += block.size();
            ++deliveries;
            const size_t bucket = Bucket(static_cast<uint32_t>(block.size()));
            ++blocks[bucket];
            bytes[bucket] += block.size();
        },
        [&](std::span<const uint8_t>) {
            lastAt = Clock::now();
            wait.Poke();
        });
    if (!window.Open(probe)) {
        std::fprintf(stderr, "rx_throughput: cannot open the main window\n");
        return 1;
    }
    if (!OpenLinkLikeTheWindow(*link, window, hub->SlavePath())) {
        std::fprintf(stderr, "rx_throughput: cannot open the link on %s\n",
                     hub->SlavePath().c_str());
        return 1;
    }
    const uint32_t expectedChecksum = hubsim::FloodChecksum(total);
    wait.For(std::chrono::milliseconds(100));  // the window has shown and settled

    const Clock::time_point startAt = Clock::now();
    if (!hub->Flood(total)) {
        std::fprintf(stderr, "rx_throughput: the hub refused to flood\n");
        return 1;
    }
    const bool complete =
        wait.Until([&] { return received >= total; }, std::chrono::milliseconds(120000));
    const Clock::time_point endAt = lastAt;
    wait.For(kAfterglow);
    link->Close();

    const double seconds = MsBetween(startAt, endAt) / 1000.0;
    std::printf(
        "flood of %llu bytes (%ld MiB): %llu received in %llu deliveries, checksum "
        "%08x (expected %08x)\n",
        static_cast<unsigned long long>(total), mib, static_cast<unsigned long long>(received),
        static_cast<unsigned long long>(deliveries), checksum, expectedChecksum);
    const bool intact = complete && received == total && checksum == expectedChecksum;
    if (!intact) {
        std::fprintf(stderr, "rx_throughput: %s; %llu bytes missing or extra; no figure\n",
                     complete ? "the bytes differ" : "the flood stalled",
                     static_cast<unsigned long long>(received > total ? received - total
                                                                      : total - received));
        return 1;
    }
    std::printf("\nblock sizes handed to the interpreter:\n");
    for (size_t b = 0; b < kBuckets; ++b) {
        if (blocks[b] == 0) {
            continue;
        }
        const unsigned low = 1u << b;
        const unsigned high = b + 1 == kBuckets ? low : (2u << b) - 1;
        char range[32];
        std::snprintf(range, sizeof range, low == high ? "%u" : "%u-%u", low, high);
        std::printf("  %10s bytes: %9llu blocks  %5.1f %% of the bytes\n", range,
                    static_cast<unsigned long long>(blocks[b]),
                    100.0 * static_cast<double>(bytes[b]) / static_cast<double>(total));
    }
    const double mbPerSecond = static_cast<double>(total) / 1e6 / seconds;
    std::printf(
        "\nRESULT rx_throughput: %.1f MB/s (%.1f MiB/s), %llu bytes in %.3f s, none lost, "
        "in order (checksum matches), mean block %.0f bytes\n",
        mbPerSecond, static_cast<double>(total) / 1048576.0 / seconds,
        static_cast<unsigned long long>(total), seconds,
        static_cast<double>(total) / static_cast<double>(deliveries));
    PrintFooter("rx_throughput", argc, argv, QtPlatformEnvironment().c_str());
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
