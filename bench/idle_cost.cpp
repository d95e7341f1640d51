// Idle cost: the CPU time the program spends with a link open and nothing to
// do, first with the device attached and silent, then with the device gone.
//
// The program under test runs in a child process (window_child.h): the real
// main window on the X server (under xvfb-run when there is no display;
// QT_QPA_PLATFORM=offscreen also works) with MainDialog, watching the
// system's port monitor (a udev socket) as the program does, idle after Set
// with the restart declined, its link open and its reader waiting. The
// parent runs the simulated hub and reads the child's per-thread CPU time
// and context switches from /proc before and after each 10 s window. "Device gone" is the
// hub's side of the pseudo-terminal closed (HubSimulator::Vanish) while the
// link stays open.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench_support.h"
#include "hubsim/hub_simulator.h"
#include "window_child.h"

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kWindow{10000};
constexpr milliseconds kSettle{1000};

PhaseCost Measure(pid_t pid, const char* title) {
    ProcessSample before;
    ProcessSample after;
    if (!SampleProcess(pid, before)) {
        return {-1, 0};
    }
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(kWindow);
    if (!SampleProcess(pid, after)) {
        return {-1, 0};
    }
    return PrintPhase(title, before, after, MsBetween(from, Clock::now()) / 1000);
}

int RunParent(int argc, char** argv) {
    // The window on the platform the program runs on, X11, unless the caller
    // chose another; a bare X server is started when there is no display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        return RerunUnderXvfb("idle_cost", argc, argv);
    }
    PrintHeader("Idle cost: link open, no traffic; then the device gone",
                "the real QtDialogWindow + MainDialog in a child process (X11 unless "
                "QT_QPA_PLATFORM says otherwise), watching the system's port monitor as the "
                "program does, idle after Set with "
                "the restart declined (link open, reader waiting); the parent runs the simulated "
                "hub and reads the child's per-thread CPU time (/proc/<pid>/task/*/schedstat, "
                "ns) and context switches (wake-ups) around each 10 s window. Device gone: the "
                "hub's side of the pseudo-terminal closed (HubSimulator::Vanish).");
    std::string error;
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    const auto hub = hubsim::HubSimulator::Start(behaviour, &error);
    if (!hub) {
        std::fprintf(stderr, "idle_cost: cannot start the simulated hub: %s\n", error.c_str());
        return 1;
    }
    // The executable's own path rather than /proc/self/exe, so that the
    // child's threads carry its name.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("idle_cost: readlink /proc/self/exe");
        return 1;
    }
    self[length] = '\0';
    WindowChild child;
    if (!child.Start(self, hub->SlavePath(), milliseconds(10000))) {
        std::fprintf(stderr, "idle_cost: the child did not reach its idle state\n");
        return 1;
    }
    std::printf("child %d (Qt platform %s) idle with the link open on %s\n\n", child.Pid(),
                child.Platform().c_str(), hub->SlavePath().c_str());
    std::this_thread::sleep_for(kSettle);
    const PhaseCost attached = Measure(child.Pid(), "device attached, silent");
    hub->Vanish();
    std::this_thread::sleep_for(kSettle);  // the reader has seen the hang-up
    const PhaseCost gone = Measure(child.Pid(), "device gone, link still open");
    const int exitCode = child.Stop();
    if (attached.cpuMs < 0 || gone.cpuMs < 0 || exitCode != 0) {
        std::fprintf(stderr, "idle_cost: measuring failed or the child failed (exit %d)\n",
                     exitCode);
        return 1;
    }
    const double windowSeconds = static_cast<double>(kWindow.count()) / 1000;
    const double goneShare = gone.cpuMs / (windowSeconds * 10);
    // "No polling" means not one wake-up; "well under 1 %" is taken as under half of it.
    std::printf(
        "\nRESULT idle_cost: link open, silent: %.3f ms CPU in %.0f s, %llu wake-ups "
        "(target 0 ms: %s); device gone: %.3f ms CPU in %.0f s = %.4f %% of one core, "
        "%llu wake-ups (target well under 1 %%: %s)\n",
        attached.cpuMs, windowSeconds, static_cast<unsigned long long>(attached.wakeUps),
        attached.wakeUps == 0 ? "met" : "MISSED", gone.cpuMs, windowSeconds, goneShare,
        static_cast<unsigned long long>(gone.wakeUps), goneShare < 0.5 ? "met" : "MISSED");
    PrintFooter("idle_cost", argc, argv, QtPlatformEnvironment().c_str());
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
