// Plug latency: how long an adapter plugged in or pulled out takes to show in
// the open window's port list.
//
// The real main window (offscreen unless QT_QPA_PLATFORM says otherwise)
// runs MainDialog with the system's port list and details, and watches the
// system's port monitor as the program does. The system is a fake device
// tree (umockdev; the program runs itself again under umockdev-wrapper for
// its preload library), whose uevents reach the monitor as udev's would. For
// each sample a second USB adapter is plugged in beside a first one, then
// pulled out (under a new name each time, ttyUSB1, ttyUSB2, ...). The time runs from the uevent
// sent (the fake device made) to MainDialog::OnPortsChanged having returned with the list re-read
// and the adapter listed, or gone; the window thread waits for events in between and never polls.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dialog/main_dialog.h"
#include "link/port_monitor.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/mock_devices.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/event_probe.h"
#include "window_harness.h"

namespace marovel::bench {
namespace {

constexpr int kEventTimeoutMs = 2000;

bool UnderPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "umockdev-preload") != nullptr;
}

int RerunUnderUmockdev(int argc, char** argv) {
    std::vector<char*> args;
    char wrapper[] = "umockdev-wrapper";
    args.push_back(wrapper);
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    std::fflush(stdout);
    execvp(wrapper, args.data());
    std::fprintf(stderr, "port_plug_latency: cannot run umockdev-wrapper (Debian: umockdev): %s\n",
                 std::strerror(errno));
    return 1;
}

void PrintRow(const char* what, const std::vector<double>& ms) {
    std::printf("  %-30s median %7.3f ms   p95 %7.3f ms   min %7.3f ms   max %7.3f ms\n", what,
                Median(ms), Percentile(ms, 95), Minimum(ms), Maximum(ms));
}

int Run(int argc, char** argv) {
    const long samples = OptionValue(argc, argv, "--samples", 50);
    if (samples <= 0) {
        std::fprintf(stderr, "port_plug_latency: --samples must be positive\n");
        return 1;
    }
    UseOffscreenUnlessSet();
    QuietKnownQtWarnings();
    QApplication app(argc, argv);
    PrepareQtApplication();
    PrintHeader("Plug latency: adapter plugged in / pulled out -> the open window's list shows it",
                "real QtDialogWindow + MainDialog with the system's port list, details and port "
                "monitor (as the program watches it), on a umockdev device tree; a second USB "
                "adapter plugged in beside a first and pulled out again. Start: the uevent sent; "
                "end: MainDialog::OnPortsChanged returned with the list re-read and changed.");

    test::MockDevices devices;
    devices.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI"});
    PortMonitor monitor;
    if (monitor.Fd() < 0) {
        std::fprintf(stderr, "port_plug_latency: no port monitor\n");
        return 1;
    }
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    QtDialogWindow window(IDD_MAIN_DIALOG);
    MainDialog dlg(window, *link);
    Clock::time_point shown{};
    test::EventProbe probe(&dlg);
    probe.record = false;
    int wanted = 0;  // the list's length that ends a sample
    probe.after = [&](const test::EventProbe::Event& event) {
        if (event.kind == test::EventProbe::Kind::kPortsChanged &&
            window.GetCount(IDC_PORT) == wanted) {
            shown = Clock::now();
        }
    };
    if (!window.Open(probe)) {
        std::fprintf(stderr, "port_plug_latency: cannot open the main window\n");
        return 1;
    }
    window.WatchPorts(monitor);

    // Waits for events (no polling) until the list has `count` ports, or the timeout.
    const auto waitForList = [&](int count) {
        wanted = count;
        shown = {};
        bool late = false;
        QTimer patience;
        patience.setSingleShot(true);
        QObject::connect(&patience, &QTimer::timeout, [&late] { late = true; });
        patience.start(kEventTimeoutMs);
        while (shown == Clock::time_point{} && !late) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return shown != Clock::time_point{};
    };

    std::vector<double> plugged;
    std::vector<double> pulled;
    for (long i = 0; i < samples; ++i) {
        // A new name each time: the fake tree cannot take a removed device's name again.
        const std::string tty = "ttyUSB" + std::to_string(i + 1);
        devices.AddUsb({tty, "cp210x", "10c4", "ea60", std::to_string(i),
                        "CP2102 USB to UART Bridge Controller", "Silicon Labs"});
        const Clock::time_point sent = Clock::now();
        if (!waitForList(2)) {
            std::fprintf(stderr,
                         "port_plug_latency: sample %ld: the plugged adapter never showed\n", i);
            return 1;
        }
        plugged.push_back(MsBetween(sent, shown));
        devices.Unplug(tty);
        const Clock::time_point gone = Clock::now();
        if (!waitForList(1)) {
            std::fprintf(stderr, "port_plug_latency: sample %ld: the pulled adapter stayed\n", i);
            return 1;
        }
        pulled.push_back(MsBetween(gone, shown));
    }
    std::printf("%ld samples each:\n", samples);
    PrintRow("plugged in -> listed", plugged);
    PrintRow("pulled out -> gone from list", pulled);
    std::printf(
        "\nRESULT port_plug_latency: plugged in -> listed median %.3f ms (max %.3f ms); "
        "pulled out -> gone median %.3f ms (max %.3f ms)\n",
        Median(plugged), Maximum(plugged), Median(pulled), Maximum(pulled));
    window.EndDialog(IDOK);
    PrintFooter("port_plug_latency", argc, argv, QtPlatformEnvironment().c_str());
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    if (!marovel::bench::UnderPreload()) {
        return marovel::bench::RerunUnderUmockdev(argc, argv);
    }
    return marovel::bench::Run(argc, argv);
}
