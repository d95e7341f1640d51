// The program under test in a child process, for the benchmarks that measure
// what the window costs while its link stays open: the real main window
// (QtDialogWindow with MainDialog) brought into the product's own
// open-link state by pressing Set and declining the restart, so that nothing
// of the simulated hub or of the measuring is counted with it.
//
// The parent starts the same executable with "--child PORT", waits for the
// child's ready line, and reads the child's per-thread CPU time (schedstat,
// nanoseconds) and context switches from /proc around each phase; the child
// is never woken to be measured. The child counts what its window receives
// (bytes, deliveries, an FNV-1a checksum) from the ready line on; a line
// "report N" on its input asks for those counts once N bytes have come (or
// after 5 s). Closing its input ends it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace marovel::bench {

// The child's main: runs the window on `port` until its input closes. Non-zero
// when the window did not reach its open-link state.
int RunWindowChild(int argc, char** argv, const std::string& port);

struct ReceivedCounts {
    uint64_t bytes = 0;
    uint64_t deliveries = 0;
    uint32_t checksum = 0;  // FNV-1a of every byte, in order
};

// The child process seen from the parent; the destructor ends it.
class WindowChild {
public:
    WindowChild() = default;
    ~WindowChild() { Stop(); }
    WindowChild(const WindowChild&) = delete;
    WindowChild& operator=(const WindowChild&) = delete;

    // Starts `self` --child `port` and waits for its ready line.
    bool Start(const char* self, const std::string& port, std::chrono::milliseconds timeout);
    pid_t Pid() const { return m_pid; }
    const std::string& Platform() const { return m_platform; }
    // The counts once `bytes` have arrived, or what arrived within 5 s.
    bool Report(uint64_t bytes, ReceivedCounts& counts);
    // Closes the child's input, which ends it; kills it if it lingers. Its
    // exit code, -1 when it did not exit by itself.
    int Stop();

private:
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_platform;
    std::string m_buffer;
};

struct ThreadSample {
    std::string name;
    uint64_t cpuNs = 0;
    uint64_t switches = 0;  // voluntary + involuntary: how often it ran again
};

struct ProcessSample {
    std::map<long, ThreadSample> threads;  // by thread id
    uint64_t ticks = 0;                    // utime + stime of the process, dead threads included
};

bool SampleProcess(pid_t pid, ProcessSample& sample);

struct PhaseCost {
    double cpuMs = 0;
    uint64_t wakeUps = 0;
};

// Prints each thread's CPU time and wake-ups between two samples taken
// `seconds` apart, and the whole process's; returns the sums.
PhaseCost PrintPhase(const char* title, const ProcessSample& before, const ProcessSample& after,
                     double seconds);

}  // namespace marovel::bench
