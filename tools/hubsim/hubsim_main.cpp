// marovel-hubsim: a simulated hub on a pseudo-terminal for demos and manual
// testing. It prints the port to open on its first line and the command that
// runs Marovel on it on the second (a pseudo-terminal is never in the
// system's port list), then logs every frame it receives and what it answers. Power-cycle it with
// SIGUSR1 or "r" and Enter; SIGINT, SIGTERM, SIGHUP or "q" and Enter end it.
//
// Signals are blocked in every thread and read from a signalfd in the main
// loop, so no work happens in a signal handler. The frame log is printed by
// the simulator's engine thread through its observer; one mutex keeps lines
// whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/hex_text.h"
#include "hubsim/hub_simulator.h"
#include "hubsim/key_input.h"
#include "hubsim/sys_error.h"
#include "link/unique_fd.h"
#include "res/version.h"

namespace {

using namespace marovel;
using namespace marovel::hubsim;

// What a user types to reach the simulated hub, the port's path following.
constexpr const char* kMarovelCommand = "marovel --port ";

constexpr const char* kUsage =
    "Usage: marovel-hubsim [--always] [--window MS] [--link PATH]\n"
    "\n"
    "Plays a Marovel serial hub on a pseudo-terminal. The first line of output\n"
    "names the port to open, as \"marovel-hubsim: hub port at PATH\"; the second\n"
    "gives the command that runs Marovel on it, \"marovel --port PATH\", since a\n"
    "pseudo-terminal never appears in the port list. Then every frame received\n"
    "is logged with the time since start and the answer.\n"
    "\n"
    "Like the real hub it holds a configuration (factory values at start),\n"
    "answers SET with OK and GET with the configuration record, but only during\n"
    "the configuration window after power-up, and power-cycles on RESET.\n"
    "\n"
    "Options:\n"
    "  --always      accept SET and GET at all times\n"
    "  --window MS   length of the configuration window (default 3000)\n"
    "  --link PATH   also make PATH a symbolic link to the port; removed at exit\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "While running: \"r\" + Enter or SIGUSR1 power-cycles the hub;\n"
    "\"q\" + Enter, SIGINT, SIGTERM or SIGHUP ends the program.\n";

class Output {
public:
    explicit Output(Clock::time_point origin) : m_origin(origin) {}

    void Line(const std::string& text) {
        std::lock_guard lock(m_mutex);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // "+1.234 s  " then the text, so that a log reads as a timeline.
    void Event(Clock::time_point at, const std::string& text) {
        const double seconds = std::chrono::duration<double>(at - m_origin).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "+%.3f s  ", seconds);
        Line(stamp + text);
    }

private:
    std::mutex m_mutex;
    Clock::time_point m_origin;
};

constexpr const char* kIndent = "           ";

std::string Hex(const Bytes& bytes, size_t limit = 32) {
    const bool cut = bytes.size() > limit;
    return HexBytes(std::span(bytes).first(cut ? limit : bytes.size())) + (cut ? " ..." : "");
}

std::string DescribeReply(const Bytes& reply) {
    if (reply == ToBytes("OK")) {
        return "OK";
    }
    if (reply.size() == kRecordSize) {
        return "record: " + DescribeRecord(RecordFromBytes(reply));
    }
    return std::to_string(reply.size()) + " bytes: " + Hex(reply);
}

std::string WindowText(const Behaviour& behaviour) {
    if (behaviour.alwaysConfigurable) {
        return "configurable at all times";
    }
    char text[64];
    std::snprintf(text, sizeof text, "configuration window open for %.1f s",
                  behaviour.configWindow.count() / 1000.0);
    return text;
}

void LogFrame(Output& out, const Behaviour& behaviour, const ReceivedFrame& frame) {
    std::string head(FrameKindName(frame.kind));
    head.resize(8, ' ');  // a column wide enough for "garbage"

    switch (frame.kind) {
        case FrameKind::kSet:
            head += DescribeRecord(RecordFromBytes(std::span(frame.bytes).subspan(4)));
            break;
        case FrameKind::kReset:
            head += "power-up: " + WindowText(behaviour);
            break;
        case FrameKind::kGarbage:
            head += std::to_string(frame.length) + " bytes: " + Hex(frame.bytes);
            break;
        case FrameKind::kGet:
            head.erase(head.find_last_not_of(' ') + 1);
            break;
    }
    out.Event(frame.time, head);
    if (frame.kind == FrameKind::kSet || frame.kind == FrameKind::kGet) {
        if (!frame.accepted) {
            out.Line(std::string(kIndent) + "ignored: outside the configuration window");
        } else if (frame.reply.empty()) {
            out.Line(std::string(kIndent) + "(no answer)");
        } else {
            out.Line(std::string(kIndent) + "→ " + DescribeReply(frame.reply));
        }
    }
}

// The optional symbolic link to the port; removed at exit if it still points there.
class PortLink {
public:
    PortLink() = default;
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;
    ~PortLink() {
        if (m_path.empty()) {
            return;
        }
        char target[256];
        const ssize_t n = ::readlink(m_path.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string_view(target, static_cast<size_t>(n)) == m_target) {
            if (::unlink(m_path.c_str()) != 0) {
                const int err = errno;
                std::fprintf(stderr, "marovel-hubsim: %s\n",
                             SysError("remove " + m_path, err).c_str());
            }
        }
    }

    // A symbolic link left behind by an earlier run is replaced; any other
    // file at the path is left alone.
    bool Create(const std::string& path, const std::string& target, std::string* error) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                *error = path + " exists and is not a symbolic link";
                return false;
            }
            if (::unlink(path.c_str()) != 0) {
                const int err = errno;
                *error = SysError("remove the old link " + path, err);
                return false;
            }
        } else if (const int err = errno; err != ENOENT) {
            *error = SysError("lstat " + path, err);
            return false;
        }
        if (::symlink(target.c_str(), path.c_str()) != 0) {
            const int err = errno;
            *error = SysError("symlink " + path, err);
            return false;
        }
        m_path = path;
        m_target = target;
        return true;
    }

private:
    std::string m_path;
    std::string m_target;
};

// Reads what standard input holds now into keys; false when it is not to
// be read again: at its end (a script or /dev/null; the hub runs on without
// keys), on an error, or once it has brought only junk (see KeyInput).
bool ReadKeys(KeyInput& keys, std::vector<Key>& typed) {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return true;
        }
        std::fprintf(stderr, "marovel-hubsim: %s; keys are no longer read\n",
                     SysError("read stdin").c_str());
        return false;
    }
    if (n == 0) {
        return false;
    }
    if (!keys.Take(std::string_view(buffer, static_cast<size_t>(n)), typed)) {
        std::fprintf(stderr,
                     "marovel-hubsim: standard input brought %zu bytes without a key; it is no "
                     "longer read (keys: r or q, then Enter)\n",
                     KeyInput::kJunkLimit);
        return false;
    }
    return true;
}

// A program started with standard input, output or error closed would hand
// that number to its first open: the signalfd would then be read as keys,
// or the log written into the port. Each one closed gets /dev/null.
bool OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number is this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) {
            // Told on stderr if that one is open.
            std::fprintf(stderr, "marovel-hubsim: %s\n",
                         opened < 0 ? SysError("open /dev/null").c_str()
                                    : "/dev/null did not take the free standard descriptor");
            if (opened >= 0) {
                ::close(opened);
            }
            return false;
        }
    }
    return true;
}

struct Options {
    Behaviour behaviour;
    std::string linkPath;
};

// 0: run; otherwise the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (arg == "--version") {
            std::printf("marovel-hubsim %s\n", kVersion);
            return -1;
        }
        if (arg == "--always") {
            options->behaviour.alwaysConfigurable = true;
        } else if ((arg == "--window" || arg == "--link") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--link") {
                options->linkPath = value;
                continue;
            }
            int ms = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
            if (ec != std::errc() || end != value.data() + value.size() || ms <= 0) {
                std::fprintf(stderr, "marovel-hubsim: --window needs a positive number of ms\n");
                return 2;
            }
            options->behaviour.configWindow = milliseconds(ms);
        } else {
            std::fprintf(stderr, "marovel-hubsim: unknown or incomplete option %s\n%s", argv[i],
                         kUsage);
            return 2;
        }
    }
    return 0;
}

int Run(const Options& options) {
    // Blocked before the simulator starts its thread, which inherits the mask,
    // so that only the signalfd below ever sees these signals.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&signals, s);
    }
    if (const int err = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); err != 0) {
        std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("pthread_sigmask", err).c_str());
        return 1;
    }
    // A shell without job control starts background programs with SIGINT
    // ignored, and an ignored signal never reaches the signalfd; a script
    // must be able to stop the simulator with it all the same. SIGHUP stays
    // ignored under nohup.
    for (int s : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        if (::sigaction(s, nullptr, &action) != 0) {
            std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("sigaction").c_str());
            return 1;
        }
        if (action.sa_handler == SIG_IGN) {
            action.sa_handler = SIG_DFL;
            if (::sigaction(s, &action, nullptr) != 0) {
                std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("sigaction").c_str());
                return 1;
            }
        }
    }
    UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
    UniqueFd powerUps(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (signalFd.Get() < 0 || powerUps.Get() < 0) {
        std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("signalfd/eventfd").c_str());
        return 1;
    }

    const Clock::time_point origin = Clock::now();
    Output out(origin);
    const Behaviour& behaviour = options.behaviour;
    // A RESET moves the window's end, so the main loop is woken to announce it.
    auto observer = [&out, &behaviour, &powerUps](const ReceivedFrame& frame) {
        LogFrame(out, behaviour, frame);
        if (frame.kind == FrameKind::kReset) {
            const uint64_t one = 1;
            if (::write(powerUps.Get(), &one, sizeof one) < 0 && errno != EAGAIN) {
                std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("eventfd write").c_str());
            }
        }
    };
    std::string error;
    std::unique_ptr<HubSimulator> sim = HubSimulator::Start(behaviour, &error, observer);
    if (!sim) {
        std::fprintf(stderr, "marovel-hubsim: %s\n", error.c_str());
        return 1;
    }
    PortLink link;
    if (!options.linkPath.empty() && !link.Create(options.linkPath, sim->SlavePath(), &error)) {
        std::fprintf(stderr, "marovel-hubsim: %s\n", error.c_str());
        return 1;
    }

    out.Line("marovel-hubsim: hub port at " + sim->SlavePath());
    out.Line("marovel-hubsim: run Marovel on it with: " + std::string(kMarovelCommand) +
             sim->SlavePath());
    if (!options.linkPath.empty()) {
        out.Line("marovel-hubsim: linked " + options.linkPath + " -> " + sim->SlavePath());
    }
    out.Event(sim->StartTime(), "power-up: " + WindowText(behaviour));

    Clock::time_point announcedEnd = Clock::time_point::min();
    KeyInput keys;
    bool stdinOpen = true;
    for (;;) {
        // Announce the end of each window once.
        const Clock::time_point now = Clock::now();
        const Clock::time_point end = sim->ConfigWindowEnd();
        int timeout = -1;
        if (end != Clock::time_point::max() && end != announcedEnd) {
            if (now >= end) {
                out.Event(
                    end,
                    "configuration window closed: SET and GET are ignored until the next power-up");
                announcedEnd = end;
            } else {
                const auto ms = std::chrono::ceil<milliseconds>(end - now).count();
                timeout = static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
            }
        }

        pollfd fds[3] = {
            {signalFd.Get(), POLLIN, 0}, {powerUps.Get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, stdinOpen ? 3 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("poll").c_str());
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd.Get(), &info, sizeof info) != sizeof info) {
                std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("read signalfd").c_str());
                return 1;
            }
            if (info.ssi_signo != SIGUSR1) {
                out.Event(Clock::now(), std::string("exit on ") + strsignal(info.ssi_signo));
                break;
            }
            sim->PowerCycle();
            out.Event(Clock::now(), "power-up (SIGUSR1): " + WindowText(behaviour));
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            if (::read(powerUps.Get(), &count, sizeof count) < 0 && errno != EAGAIN) {
                std::fprintf(stderr, "marovel-hubsim: %s\n", SysError("read eventfd").c_str());
                return 1;
            }
        }
        if (stdinOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            std::vector<Key> typed;
            stdinOpen = (fds[2].revents & POLLNVAL) == 0 && ReadKeys(keys, typed);
            bool quit = false;
            bool unknown = false;
            for (const Key key : typed) {
                if (key == Key::kPowerCycle) {
                    sim->PowerCycle();
                    out.Event(Clock::now(), "power-up (key r): " + WindowText(behaviour));
                } else if (key == Key::kQuit) {
                    quit = true;
                } else {
                    unknown = true;
                }
            }
            if (unknown) {
                out.Line("keys: r + Enter power-cycles, q + Enter quits");
            }
            if (quit) {
                break;
            }
        }
    }
    const std::string failure = sim->State().failure;
    sim.reset();  // stop the engine before the observer's captures go
    if (!failure.empty()) {
        std::fprintf(stderr, "marovel-hubsim: the hub stopped serving the port: %s\n",
                     failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenStandardDescriptors()) {
        return 1;
    }
    Options options;
    if (const int status = ParseOptions(argc, argv, &options); status != 0) {
        return status < 0 ? 0 : status;
    }
    return Run(options);
}
