// Receive latency: how long one byte from the device takes to reach the reply
// interpreter.
//
// The real main window (offscreen) runs MainDialog behind an RxProbe, and the
// real serial link reads the simulated hub's pseudo-terminal. For each sample
// the hub writes one byte; the probe takes the time when
// MainDialog::OnHubBytes has returned on the window thread with that byte
// handed to the reply interpreter. The
// hub's log gives the time its write() to the master returned, which is where
// each latency starts; the time from asking the hub to write (which adds the
// hub engine's own wake-up) is printed beside it. The window rests 20 ms
// between samples, longer than the reader's gather time after a delivery, so
// that each byte is an isolated reply: the reader is asleep in poll again and
// every sample pays the whole path: pty, the reader's poll, the blocking
// cross-thread send, the window thread's event loop, the handler. A second,
// shorter series writes each byte as soon as the one before was handled, so
// that it lands in the gather time; it shows what that costs a reply that
// comes in pieces.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "hubsim/hub_simulator.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_harness.h"

namespace marovel::bench {
namespace {

constexpr std::chrono::milliseconds kRest = kRxGatherTime + std::chrono::milliseconds(10);
constexpr long kFollowUps = 100;
constexpr std::chrono::milliseconds kByteTimeout{1000};

void PrintRow(const char* what, const std::vector<double>& ms) {
    std::printf("  %-34s median %7.3f ms   p99 %7.3f ms   min %7.3f ms   max %7.3f ms\n", what,
                Median(ms), Percentile(ms, 99), Minimum(ms), Maximum(ms));
}

int Run(int argc, char** argv) {
    const long samples = OptionValue(argc, argv, "--samples", 1000);
    if (samples <= 0) {
        std::fprintf(stderr, "rx_latency: --samples must be positive\n");
        return 1;
    }
    UseOffscreenUnlessSet();
    QuietKnownQtWarnings();
    QApplication app(argc, argv);
    PrepareQtApplication();
    PrintHeader("Receive latency: simulated hub writes one byte -> reply interpreter has it",
                "real QtDialogWindow + MainDialog (offscreen), real serial link on a "
                "pseudo-terminal, simulated hub; the window's event table is wrapped so the "
                "time is taken right after MainDialog::OnHubBytes returns, and the byte handed "
                "to it is checked. Start: the hub's write() to the master returned.");

    std::string error;
    const auto hub = hubsim::HubSimulator::Start({}, &error);
    if (!hub) {
        std::fprintf(stderr, "rx_latency: cannot start the simulated hub: %s\n", error.c_str());
        return 1;
    }
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    QtDialogWindow window(IDD_MAIN_DIALOG);
    MainDialog dlg(window, *link, OnlyPort(hub->SlavePath()));
    EventWait wait;
    std::vector<Clock::time_point> handledAt;
    handledAt.reserve(static_cast<size_t>(samples));
    uint8_t expected = 0;
    long wrong = 0;
    test::EventProbe probe = RxProbe(dlg, {}, [&](std::span<const uint8_t> block) {
        handledAt.push_back(Clock::now());
        if (block.size() != 1 || block[0] != expected) {
            ++wrong;
        }
        wait.Poke();
    });
    if (!window.Open(probe)) {
        std::fprintf(stderr, "rx_latency: cannot open the main window\n");
        return 1;
    }
    if (!OpenLinkLikeTheWindow(*link, window, hub->SlavePath())) {
        std::fprintf(stderr, "rx_latency: cannot open the link on %s\n", hub->SlavePath().c_str());
        return 1;
    }
    wait.For(std::chrono::milliseconds(100));  // the window has shown and settled

    std::vector<Clock::time_point> askedAt;
    const long total = samples + kFollowUps;
    askedAt.reserve(static_cast<size_t>(total));
    for (long i = 0; i < total; ++i) {
        if (i == samples) {
            wait.For(kRest);  // the follow-ups start from a quiet line too
        }
        expected = hubsim::FloodByte(static_cast<uint64_t>(i));
        askedAt.push_back(Clock::now());
        if (!hub->Write(std::span<const uint8_t>(&expected, 1))) {
            std::fprintf(stderr, "rx_latency: the hub refused to write\n");
            return 1;
        }
        const size_t want = static_cast<size_t>(i) + 1;
        if (!wait.Until([&] { return handledAt.size() >= want; }, kByteTimeout)) {
            std::fprintf(stderr, "rx_latency: byte %ld did not reach the interpreter in %lld ms\n",
                         i, static_cast<long long>(kByteTimeout.count()));
            return 1;
        }
        if (i < samples) {
            wait.For(kRest);
        }
    }
    link->Close();

    const hubsim::HubState state = hub->State();
    if (state.sent.size() != static_cast<size_t>(total) ||
        handledAt.size() != static_cast<size_t>(total) || wrong != 0) {
        std::fprintf(stderr,
                     "rx_latency: %zu writes logged, %zu deliveries, %ld wrong; no figures\n",
                     state.sent.size(), handledAt.size(), wrong);
        return 1;
    }
    std::vector<double> fromWrite;
    std::vector<double> fromAsk;
    std::vector<double> followUps;
    for (size_t i = 0; i < handledAt.size(); ++i) {
        const double ms = MsBetween(state.sent[i].time, handledAt[i]);
        if (i < static_cast<size_t>(samples)) {
            fromWrite.push_back(ms);
            fromAsk.push_back(MsBetween(askedAt[i], handledAt[i]));
        } else {
            followUps.push_back(ms);
        }
    }
    std::printf("%ld samples %lld ms apart, every byte delivered alone to the interpreter\n",
                samples, static_cast<long long>(kRest.count()));
    PrintRow("hub write() -> interpreter has it", fromWrite);
    PrintRow("hub asked to write -> interpreter", fromAsk);
    std::printf("%ld follow-ups, each written as soon as the one before was handled:\n",
                kFollowUps);
    PrintRow("hub write() -> interpreter has it", followUps);
    std::printf("(a follow-up waits for the reader's gather time of %lld ms after a delivery)\n",
                static_cast<long long>(kRxGatherTime.count()));
    std::printf(
        "(the hub stamps its write once write() has returned, and the kernel may hand the "
        "byte on before that, so the first row can dip just below zero; the second row "
        "adds the hub engine's own wake-up and is an upper bound)\n");
    const double median = Median(fromWrite);
    std::printf(
        "\nRESULT rx_latency: median %.3f ms, p99 %.3f ms over %ld samples from the hub's "
        "write (from the write request: median %.3f ms, p99 %.3f ms); target median under "
        "0.5 ms: %s; a byte following a delivery at once: median %.3f ms\n",
        median, Percentile(fromWrite, 99), samples, Median(fromAsk), Percentile(fromAsk, 99),
        median < 0.5 ? "met" : "MISSED", Median(followUps));
    PrintFooter("rx_latency", argc, argv, QtPlatformEnvironment().c_str());
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
