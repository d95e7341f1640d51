// marovel-hubsim from outside, where a hostile world meets it: its resident
// memory (VmRSS) before and after a line flooded with junk (bytes that hold
// no frame, --junk MiB, 64 by default), and its CPU time over --seconds of
// wall time (2 by default) with a standard input that is no keyboard:
// /dev/null (at its end at once) and /dev/zero (endless, without a line
// end). --program PATH measures another build of the simulator.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "hubsim/raw_line.h"

// Handed to posix_spawn so that the simulator inherits this program's environment.
extern char** environ;

namespace marovel::bench {
namespace {

// The simulator in the background, its standard input from `input`, its
// log read to the end by a thread of its own, so that it never waits for
// its pipe. The first line names its port.
class Simulator {
public:
    // Returns only once the simulator has named its port, or with the reason in m_failure. Callers
    // check Failure() before using Port(); after a failure at any stage the destructor still has a
    // consistent state to clean up.
    Simulator(const std::string& program, const std::vector<std::string>& options,
              const char* input) {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes as its
        // standard output does not carry the flag, so that one alone survives.
        if (pipe2(out, O_CLOEXEC) != 0) {
            m_failure = std::string("pipe2: ") + std::strerror(errno);
            return;
        }
        std::vector<std::string> args{program};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int err = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to go: while it is open, reads from the pipe would never see
        // the end, and joining the drain thread would hang.
        close(out[1]);
        if (err != 0) {
            close(out[0]);
            // The destructor signals any positive pid, so after a failed spawn this must not hold
            // a leftover value.
            m_pid = -1;
            m_failure = "posix_spawn " + program + ": " + std::strerror(err);
            return;
        }
        std::string first;
        char c;
        // The loop also ends when the pipe closes, so a program that dies early leaves a short or
        // empty line, which the prefix check below turns into a failure.
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            first += c;
        }
        const std::string prefix = "marovel-hubsim: hub port at ";
        if (first.rfind(prefix, 0) != 0) {
            close(out[0]);
            m_failure = "unexpected first line: " + first;
            return;
        }
        m_port = first.substr(prefix.size());
        // The thread owns the read end from here on and closes it. It captures the descriptor by
        // value and touches no member of the object.
        m_drain = std::thread([fd = out[0]] {
            char buffer[65536];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        });
    }
    // The order matters: the drain thread leaves its loop only when the pipe's write end is
    // closed, which killing the program brings about. Joining first would wait for a program that
    // is still running. The waitpid leaves no zombie behind.
    ~Simulator() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (m_drain.joinable()) {
            m_drain.join();  // the pipe closes with the program
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& Failure() const { return m_failure; }
    const std::string& Port() const { return m_port; }

    long ResidentKiB() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                // The number follows the six characters of the label; stol skips the blanks before
                // it and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }

    // CPU time of the whole process since it started, in milliseconds, or -1 when its clock cannot
    // be read. 1 s and 250000000 ns come to 1250 ms.
    double CpuMs() const {
        clockid_t clock;
        timespec used{};
        if (clock_getcpuclockid(m_pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
            return -1;
        }
        return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
    }

private:
    pid_t m_pid = -1;
    std::string m_port;
    std::string m_failure;
    std::thread m_drain;
};

// A single write may take only part of the data, so the rest is offered again until nothing is
// left. An interrupted write is repeated; other errors end the call with part of the data possibly
// sent.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// GET, and the 104-byte record back within 10 s.
bool Answered(int fd) {
    if (!WriteAll(fd, reinterpret_cast<const uint8_t*>("GET"), 3)) {
        return false;
    }
    size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (got < 104) {
        // The time left is worked out afresh each round, so a reply that trickles in cannot
        // stretch the 10 s.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        uint8_t buffer[104];
        // Asks for no more than is still missing: with 60 bytes in, at most 44 are read, so the
        // count ends at exactly 104 and later bytes stay on the line.
        const ssize_t n = read(fd, buffer, sizeof buffer - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Starts a simulator, gets one answer from it, sends the junk and asks again. The exchange before
// the first memory reading puts what a first GET allocates into the baseline, so the difference
// shown is due to what follows.
int MeasureJunk(const std::string& program, long mib) {
    Simulator sim(program, {"--always"}, "/dev/null");
    if (!sim.Failure().empty()) {
        std::fprintf(stderr, "hubsim_memory: %s\n", sim.Failure().c_str());
        return 1;
    }
    const int fd = open(sim.Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string error;
    // The checks run left to right, so the line is made raw before any byte crosses it; terminal
    // processing could otherwise alter or echo the data.
    if (fd < 0 || !hubsim::MakeRawLine(fd, &error) || !Answered(fd)) {
        std::fprintf(stderr, "hubsim_memory: the simulator on %s does not answer %s\n",
                     sim.Port().c_str(), error.c_str());
        if (fd >= 0) {
            close(fd);
        }
        return 1;
    }
    const long before = sim.ResidentKiB();
    // Every byte value but the first letters of the commands: no frame in it.
    std::vector<uint8_t> junk;
    // The counter wraps from 255 to 0, so the block repeats a cycle of 253 values: 259 full cycles
    // make 65527 bytes, and the values 0 to 8 fill it up to 65536.
    for (uint8_t b = 0; junk.size() < 65536; ++b) {
        if (b != 'S' && b != 'G' && b != 'R') {
            junk.push_back(b);
        }
    }
    const Clock::time_point start = Clock::now();
    bool ok = true;
    // A block is 1/16 MiB, so the default of 64 MiB takes 1024 writes.
    for (long i = 0; ok && i < mib * 16; ++i) {
        ok = WriteAll(fd, junk.data(), junk.size());
    }
    ok = ok && Answered(fd);  // answered only once all the junk is read
    const double seconds = Ms(Clock::now() - start) / 1000;
    close(fd);
    if (!ok) {
        std::fprintf(stderr, "hubsim_memory: the junk or the GET after it went astray\n");
        return 1;
    }
    std::printf(
        "  %ld MiB of junk on the line, read in %.1f s: VmRSS %ld KiB before, %ld KiB "
        "after (%+ld KiB)\n",
        mib, seconds, before, sim.ResidentKiB(), sim.ResidentKiB() - before);
    return 0;
}

// Uses a fresh simulator for each input, so neither its CPU time nor its memory carries over from
// an earlier measurement.
int MeasureInput(const std::string& program, const char* input, long seconds) {
    Simulator sim(program, {"--window", "600000"}, input);
    if (!sim.Failure().empty()) {
        std::fprintf(stderr, "hubsim_memory: %s\n", sim.Failure().c_str());
        return 1;
    }
    // CPU time used during start-up is subtracted, leaving only what the sleep below spans.
    const double cpuBefore = sim.CpuMs();
    // The measurement is this span of wall time.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = sim.CpuMs() - cpuBefore;
    // The share of a core is CPU ms over wall ms, times 100, which reduces to a division by 10
    // times the seconds: 500 ms in 2 s is 500 / 20 = 25 %.
    std::printf("  standard input %-10s %5.0f ms CPU in %ld s (%.1f %% of a core), VmRSS %ld KiB\n",
                input, cpu, seconds, cpu / (10.0 * static_cast<double>(seconds)),
                sim.ResidentKiB());
    return 0;
}

// Options are checked before anything is started, since zero seconds would mean dividing by zero
// in the CPU share. The measurements run one after another, and the first to fail ends the run
// with 1, before the footer.
int Run(int argc, char** argv) {
    const std::string program = OptionText(argc, argv, "--program", MAROVEL_HUBSIM_PROGRAM);
    const long mib = OptionValue(argc, argv, "--junk", 64);
    const long seconds = OptionValue(argc, argv, "--seconds", 2);
    if (mib <= 0 || seconds <= 0) {
        std::fprintf(stderr, "hubsim_memory: --junk and --seconds must be positive\n");
        return 1;
    }
    PrintHeader("marovel-hubsim: memory under junk, CPU with no keyboard",
                "VmRSS from /proc/PID/status after a GET answered, before and after the junk "
                "(another GET answered after it); CPU time of the process (clock_getcpuclockid) "
                "over a span of wall time after its start-up.");
    std::printf("  program %s\n", program.c_str());
    if (MeasureJunk(program, mib) != 0) {
        return 1;
    }
    for (const char* input : {"/dev/null", "/dev/zero"}) {
        if (MeasureInput(program, input, seconds) != 0) {
            return 1;
        }
    }
    PrintFooter("hubsim_memory", argc, argv);
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
