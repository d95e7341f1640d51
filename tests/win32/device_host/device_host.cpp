// marovel-device-host: the device end of the Windows link tests, on Linux.
//
//   marovel-device-host --link PATH -- COMMAND...
//
// Opens a pseudo-terminal, points the symbolic link PATH at its slave (Wine
// shows PATH as COM1, HKLM\Software\Wine\Ports), runs COMMAND (wine and a
// test program) and exits with its status. Meanwhile it listens on a
// loopback TCP port, named to the command in MAROVEL_DEVICE_CONTROL, for one
// line per request from the test; each gets one line back:
//   send N SEED     the device sends N pattern bytes ((i + SEED) % 251 + 1)  -> ok
//   text WORD       the device sends WORD                                     -> ok
//   hex HEX         the device sends the bytes HEX spells                     -> ok
//   queued          bytes waiting in the port's receive queue                 -> N
//   waitqueued N MS waits at most MS ms for N bytes in the receive queue      -> ok
//   recv N MS       what the device receives, up to N bytes within MS ms      -> hex
//   line            the port's line settings as the device side sees them
//   unplug          the device goes: the master closes, the port hangs up     -> ok
//   replug          a new device on a new pseudo-terminal behind PATH         -> ok
//   remove          PATH is removed: no port at all                           -> ok
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "marovel-device-host: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(125);
}

bool MakeRaw(int fd) {
    termios line;
    if (tcgetattr(fd, &line) != 0) {
        return false;
    }
    cfmakeraw(&line);
    return cfsetspeed(&line, B115200) == 0 && tcsetattr(fd, TCSANOW, &line) == 0;
}

// The device: a pseudo-terminal's master, and a descriptor of the host's own
// on the slave, made raw before any byte crosses (a slave that is not raw
// yet echoes), through which the host reads the port's queue and settings.
struct Device {
    int master = -1;
    int slave = -1;
    int arrivals = -1;  // edge-triggered epoll on the slave: one event per arrival
    std::string slavePath;

    void Open() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            Die("posix_openpt");
        }
        char path[128];
        if (ptsname_r(master, path, sizeof path) != 0) {
            Die("ptsname_r");
        }
        slavePath = path;
        slave = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0 || !MakeRaw(master) || !MakeRaw(slave)) {
            Die("raw pseudo-terminal");
        }
        arrivals = epoll_create1(EPOLL_CLOEXEC);
        epoll_event interest{};
        interest.events = EPOLLIN | EPOLLET;
        if (arrivals < 0 || epoll_ctl(arrivals, EPOLL_CTL_ADD, slave, &interest) != 0) {
            Die("epoll");
        }
    }
    uint32_t Queued() const {
        int queued = 0;
        return ioctl(slave, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<uint32_t>(queued)
                                                                  : 0;
    }
    bool WaitQueued(uint32_t count, int timeoutMs) const {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Queued() < count) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            epoll_event event;
            if (left <= 0 || epoll_wait(arrivals, &event, 1, static_cast<int>(left)) < 0) {
                return Queued() >= count;
            }
        }
        return true;
    }
    void Unplug() {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    void Close() {
        Unplug();
        for (int* fd : {&arrivals, &slave}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }
};

void PointLink(const std::string& link, const std::string& target) {
    const std::string temporary = link + ".new";
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link.c_str()) != 0) {
        Die("link " + link);
    }
}

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Receive(int fd, size_t count, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string bytes;
    while (fd >= 0 && bytes.size() < count) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text.empty() ? "-" : text;
}

std::string LineSettings(int fd) {
    termios line;
    if (tcgetattr(fd, &line) != 0) {
        return std::string("error ") + std::strerror(errno);
    }
    std::ostringstream out;
    const speed_t speed = cfgetospeed(&line);
    out << "speed="
        << (speed == B115200 ? 115200
            : speed == B9600 ? 9600
                             : -1)
        << " csize="
        << ((line.c_cflag & CSIZE) == CS8   ? 8
            : (line.c_cflag & CSIZE) == CS7 ? 7
                                            : 0)
        << " parenb=" << ((line.c_cflag & PARENB) != 0)
        << " cstopb=" << ((line.c_cflag & CSTOPB) != 0)
        << " crtscts=" << ((line.c_cflag & CRTSCTS) != 0)
        << " icanon=" << ((line.c_lflag & ICANON) != 0) << " echo=" << ((line.c_lflag & ECHO) != 0)
        << " opost=" << ((line.c_oflag & OPOST) != 0) << " ixon=" << ((line.c_iflag & IXON) != 0)
        << " icrnl=" << ((line.c_iflag & ICRNL) != 0);
    return out.str();
}

std::string Handle(const std::string& request, Device& device, const std::string& link) {
    std::istringstream words(request);
    std::string verb;
    words >> verb;
    if (verb == "send") {
        size_t count = 0;
        int seed = 0;
        words >> count >> seed;
        std::string bytes(count, '\0');
        for (size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<char>((i + static_cast<size_t>(seed)) % 251 + 1);
        }
        return SendAll(device.master, bytes) ? "ok" : "failed";
    }
    if (verb == "text") {
        std::string text;
        words >> text;
        return SendAll(device.master, text) ? "ok" : "failed";
    }
    if (verb == "hex") {
        std::string hex;
        words >> hex;
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return SendAll(device.master, bytes) ? "ok" : "failed";
    }
    if (verb == "queued") {
        return std::to_string(device.Queued());
    }
    if (verb == "waitqueued") {
        uint32_t count = 0;
        int timeoutMs = 0;
        words >> count >> timeoutMs;
        return device.WaitQueued(count, timeoutMs) ? "ok" : "timeout";
    }
    if (verb == "recv") {
        size_t count = 0;
        int timeoutMs = 0;
        words >> count >> timeoutMs;
        return Hex(Receive(device.master, count, timeoutMs));
    }
    if (verb == "line") {
        return LineSettings(device.slave);
    }
    if (verb == "unplug") {
        device.Unplug();
        return "ok";
    }
    if (verb == "replug") {
        device.Close();
        device.Open();
        PointLink(link, device.slavePath);
        return "ok";
    }
    if (verb == "remove") {
        unlink(link.c_str());
        return "ok";
    }
    return "unknown request";
}

void Serve(int listener, Device& device, const std::string& link) {
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        std::string pending;
        char buffer[512];
        for (;;) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string request = pending.substr(0, end);
                pending.erase(0, end + 1);
                SendAll(client, Handle(request, device, link) + "\n");
            }
        }
        close(client);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--link" && first + 1 < argc) {
            link = argv[++first];
        } else if (arg == "--") {
            ++first;
            break;
        }
    }
    if (link.empty() || first >= argc) {
        std::fputs("Usage: marovel-device-host --link PATH -- COMMAND...\n", stderr);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    Device device;
    device.Open();
    PointLink(link, device.slavePath);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Die("loopback listener");
    }
    const std::string port = std::to_string(ntohs(address.sin_port));
    setenv("MAROVEL_DEVICE_CONTROL", port.c_str(), 1);

    const pid_t child = fork();
    if (child < 0) {
        Die("fork");
    }
    if (child == 0) {
        execvp(argv[first], argv + first);
        Die(std::string("exec ") + argv[first]);
    }
    std::thread(Serve, listener, std::ref(device), link).detach();
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            Die("waitpid");
        }
    }
    // The serving thread goes with the process.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
