// The serial link's port I/O on POSIX: a terminal device set up with
// termios, poll for every wait, and two PollEvents for the signals between
// the link and its reader.
//
// Principles of operation:
// - The port descriptor is non-blocking and stays so. The reader asks how
//   many bytes are queued (FIONREAD) and reads only those, so a read never
//   waits; when nothing is queued it sleeps in poll on the port and on its
//   wake-up. A write waits for room with poll, bounded to 1000 ms.
// - The reader touches the port descriptor only under the port lock and only
//   while it is still open, so it can never use a descriptor number that the
//   next open has been given.
// - The port's termios settings as the open found them are given back by the
//   release, once what was written has left, as serial terminals do: a port
//   is not left raw at 115200 for the next program, or for a person.
// - The program's own terminal and the consoles (terminal_kind.h) are
//   refused before a byte or a setting goes to them.
// - Two PollEvents carry the signals between the link and its reader: the
//   wake-up (set by the close, after which every wait of the reader ends at
//   once) and the exit signal (set by the reader as it leaves; the close
//   waits on it). Reads and writes need no event of their own: poll on the
//   port descriptor tells when either can go on. An event that cannot be
//   made is reported, and the open goes on without it.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/open_failure.h"
#include "link/poll_event.h"
#include "link/port_holders.h"
#include "link/port_holders_watch.h"
#include "link/port_io.h"
#include "link/system_error.h"
#include "link/terminal_kind.h"
#include "link/termios_line.h"
#include "link/unique_fd.h"

namespace marovel {
namespace {

using std::chrono::milliseconds;

// How often a reader looks again at a port that reports hang-up or error,
// and at its run flag when it has no wake-up to wait on.
constexpr milliseconds kGonePortRetry{100};

// Bytes waiting in the receive queue; 0 when the port cannot tell.
uint32_t QueuedBytes(int fd) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<uint32_t>(queued);
}

// Raises or lowers one modem line. A port without modem lines (a
// pseudo-terminal) refuses the request, which is no failure.
bool SetModemLine(int fd, int line, bool raised) {
    if (ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line) == 0) {
        return true;
    }
    return errno == ENOTTY || errno == EINVAL;
}

// The stage of a failed terminal call: EIO means the device has gone.
LinkFailureStage TerminalErrorStage(int error) {
    switch (error) {
        case EIO:
            return LinkFailureStage::kNotFound;
        case ENOTTY:
        case EINVAL:
            return LinkFailureStage::kNotSerialPort;
        default:
            return LinkFailureStage::kSystem;
    }
}

void FailTerminalCall(LinkFailure& failed, const std::string& portName) {
    const int error = errno;
    Fail(failed, TerminalErrorStage(error), portName, SystemError(error));
}

// Opens the port exclusively, once it is known to be a terminal that no other
// program holds. The open comes first and does not block: a second open of a
// terminal in use changes neither its settings nor its modem lines, and only
// an open tells a terminal from other devices that many processes hold as a
// matter of course (/dev/null). TIOCEXCL makes the kernel refuse further
// opens of the tty, but not to root; the advisory flock is honoured by every
// serial program that takes it, root included, and also catches a second
// open in this very process. Neither stops a program that opened the port
// before, without the lock: the holder scan does, only when the link's watch
// has seen someone open the port since its last scan.
UniqueFd OpenPort(const std::string& portName, PortHolderWatch& holderWatch, LinkFailure& failed,
                  termios& found) {
    const char* const path = portName.c_str();
    // Refused by its name first, so that a console is not even opened, and
    // /dev/tty without a terminal is not told as a port that has gone.
    struct stat named;
    if (stat(path, &named) == 0 && S_ISCHR(named.st_mode)) {
        if (const LinkFailureStage stage = RefusedTerminal(named.st_rdev);
            stage != LinkFailureStage::kNone) {
            Fail(failed, stage, portName);
            return UniqueFd();
        }
    }
    UniqueFd port;
    do {
        port = UniqueFd(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    } while (!port.Valid() && errno == EINTR);
    if (!port.Valid()) {
        const int error = errno;
        LinkFailure& failure =
            Fail(failed, OpenErrorStage(error, path), portName, SystemError(error));
        if (failure.stage == LinkFailureStage::kNoPermission) {
            DescribeMissingPermission(path, failure);
        } else if (failure.stage == LinkFailureStage::kBusy) {
            DescribeHoldersOf(path, failure);  // another holder's TIOCEXCL
        }
        return port;
    }
    struct stat node;
    if (fstat(port.Get(), &node) != 0) {
        Fail(failed, LinkFailureStage::kSystem, portName, LastSystemError());
        return UniqueFd();
    }
    if (!S_ISCHR(node.st_mode)) {
        Fail(failed, LinkFailureStage::kNotSerialPort, portName);  // a file, a FIFO
        return UniqueFd();
    }
    // Again on what was opened, the name may have changed meanwhile; and the
    // terminal this program runs in, by whatever name (/dev/pts/3).
    LinkFailureStage terminal = RefusedTerminal(node.st_rdev);
    if (terminal == LinkFailureStage::kNone && ControlsThisSession(port.Get())) {
        terminal = LinkFailureStage::kOwnTerminal;
    }
    if (terminal != LinkFailureStage::kNone) {
        Fail(failed, terminal, portName);
        return UniqueFd();
    }
    if (tcgetattr(port.Get(), &found) != 0) {
        FailTerminalCall(failed, portName);
        return UniqueFd();
    }
    const PortHolders holders = holderWatch.Check(port.Get(), node);
    if (!holders.processes.empty()) {
        DescribeHolders(holders, Fail(failed, LinkFailureStage::kBusy, portName));
        return UniqueFd();
    }
    if (flock(port.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            DescribeHolders(holders,
                            Fail(failed, LinkFailureStage::kBusy, portName, SystemError(error)));
        } else {
            Fail(failed, LinkFailureStage::kSystem, portName, SystemError(error));
        }
        return UniqueFd();
    }
    if (ioctl(port.Get(), TIOCEXCL) != 0) {
        FailTerminalCall(failed, portName);
        return UniqueFd();
    }
    return port;
}

bool ConfigurePort(int fd, const LinkSettings& settings, const std::string& portName,
                   LinkFailure& failed) {
    const auto refused = [&](std::error_code error) {
        Fail(failed, LinkFailureStage::kSettingsRefused, portName, error).lineSettings =
            LineSettingsText(settings);
        return false;
    };
    termios line;
    if (tcgetattr(fd, &line) != 0) {
        FailTerminalCall(failed, portName);
        return false;
    }
    if (!ApplyLineSettings(settings, line)) {
        return refused({});  // no such speed, size or code: nothing was asked of the port
    }
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        if (errno == EIO) {
            Fail(failed, LinkFailureStage::kNotFound, portName, SystemError(EIO));
            return false;
        }
        return refused(LastSystemError());
    }
    termios actual;
    if (tcgetattr(fd, &actual) != 0) {
        FailTerminalCall(failed, portName);
        return false;
    }
    if (!SameLineSettings(line, actual)) {
        return refused({});  // taken without an error, but not kept
    }
    if (!SetModemLine(fd, TIOCM_DTR, settings.dtrOn) ||
        !SetModemLine(fd, TIOCM_RTS, settings.rtsOn)) {
        return refused(LastSystemError());
    }
    return true;
}

class PosixPortIo final : public PortIo {
public:
    // The events come first and a missing one does not end the open: without
    // the wake-up the reader checks its run flag every 100 ms; without the
    // exit signal the close cannot wait for the reader and lets it end alone.
    explicit PosixPortIo(const LinkNotice& notice)
        : m_wake(CreateEvent(notice)), m_exited(CreateEvent(notice)) {}
    ~PosixPortIo() override { Release(); }
    PosixPortIo(const PosixPortIo&) = delete;
    PosixPortIo& operator=(const PosixPortIo&) = delete;

    bool Open(const LinkSettings& settings, const std::string& portName,
              PortHolderWatch& holderWatch, LinkFailure& failed);

    PassResult ReadPass(std::span<uint8_t> block, LinkClock::time_point readFrom) override;
    void RestUntil(LinkClock::time_point until) override { WaitReadableUntil(m_wake.Fd(), until); }
    milliseconds FailedPassRest() const override { return kGonePortRetry; }
    void SignalExit() override { m_exited.Set(); }

    size_t Write(std::span<const uint8_t> bytes) override;
    void Wake() override { m_wake.Set(); }
    bool WaitForExit(milliseconds bound) override {
        return m_exited.Valid() && WaitReadableUntil(m_exited.Fd(), LinkClock::now() + bound);
    }
    void Release() override;

private:
    static PollEvent CreateEvent(const LinkNotice& notice) {
        PollEvent event = PollEvent::Create();
        if (!event.Valid()) {
            ReportEventFailure(notice);
        }
        return event;
    }

    const PollEvent m_wake;    // set by the close: the reader's waits end at once
    const PollEvent m_exited;  // set by the reader when it leaves its loop
    // Guards the port descriptor against being closed while the reader uses it.
    std::mutex m_portLock;
    UniqueFd m_port;
    // The port's line settings as the open found them, given back by the
    // release: the next program (or the getty, or the user's shell on a
    // terminal) finds the port as it was.
    std::optional<termios> m_found;
};

bool PosixPortIo::Open(const LinkSettings& settings, const std::string& portName,
                       PortHolderWatch& holderWatch, LinkFailure& failed) {
    termios found;
    m_port = OpenPort(portName, holderWatch, failed, found);
    if (!m_port.Valid()) {
        return false;
    }
    m_found = found;
    // POSIX has no counterpart of the receive and transmit queue sizes, the
    // event mask or the read timeouts: the kernel's tty buffers are fixed,
    // and FIONREAD with poll does what they are for.
    if (!ConfigurePort(m_port.Get(), settings, portName, failed)) {
        Release();
        return false;
    }
    return true;
}

PassResult PosixPortIo::ReadPass(std::span<uint8_t> block, LinkClock::time_point readFrom) {
    PassResult result;
    std::lock_guard lock(m_portLock);
    const int fd = m_port.Get();
    if (fd < 0) {
        return result;  // released by the close, which cleared the run flag first
    }
    const uint32_t queued = QueuedBytes(fd);
    if (HeldBack(queued, block.size(), readFrom)) {
        result.early = true;
        return result;
    }
    if (queued == 0) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
        // Without its wake-up the reader looks at the run flag now and then,
        // so that a close still stops it.
        const int waitMs = m_wake.Valid() ? -1 : static_cast<int>(kGonePortRetry.count());
        const int ready = poll(entries, 2, waitMs);
        if (ready < 0) {
            result.failed = errno != EINTR;
        } else if ((entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // A port that has hung up (adapter unplugged, other side of a
            // pseudo-terminal closed) reports it at once on every poll and
            // never blocks again.
            result.failed = true;
        }
        return result;
    }
    const size_t wanted = std::min<size_t>(QueuedBytes(fd), block.size());
    if (wanted == 0) {
        return result;
    }
    ssize_t got;
    do {
        got = read(fd, block.data(), wanted);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        result.received = static_cast<uint32_t>(got);
    } else if (got == 0 || errno != EAGAIN) {
        result.failed = true;  // end of file on a tty means it was hung up
    }
    return result;
}

size_t PosixPortIo::Write(std::span<const uint8_t> bytes) {
    // The port is closed only on this thread, so it needs no lock here.
    if (!m_port.Valid()) {
        return 0;
    }
    const int fd = m_port.Get();
    const size_t count = bytes.size();
    ssize_t written;
    do {
        written = write(fd, bytes.data(), count);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno != EAGAIN) {
        return 0;  // refused
    }
    if (written == static_cast<ssize_t>(count)) {
        return count;  // completed at once
    }
    // Under way: the port takes the rest as it makes room, for at most
    // 1000 ms. What it has not taken by then is dropped; the count is returned
    // whatever happens, as the write has started.
    size_t done = written > 0 ? static_cast<size_t>(written) : 0;
    const LinkClock::time_point deadline = LinkClock::now() + kWriteWait;
    while (done < count) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - LinkClock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            break;
        }
        written = write(fd, bytes.data() + done, count - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return count;
}

void PosixPortIo::Release() {
    std::lock_guard lock(m_portLock);
    if (m_port.Valid() && m_found) {
        // After what was written has gone out, so that the last bytes (a
        // RESET) leave at the speed they were written for. A port that has
        // gone refuses, and has nothing to give back.
        tcsetattr(m_port.Get(), TCSADRAIN, &*m_found);
    }
    if (m_port.Valid()) {
        // TIOCEXCL outlives the descriptor on a tty whose other side stays
        // open (a pseudo-terminal), which would lock other users out. The
        // descriptor is going anyway, so a refusal changes nothing.
        ioctl(m_port.Get(), TIOCNXCL);
        m_port.Reset();
    }
}

// Keeps the link's holder watch from one open to the next: the window
// program opens its port at every exchange, a station reopens its ports.
class PosixPortOpener final : public PortOpener {
public:
    std::unique_ptr<PortIo> Open(const LinkSettings& settings, const std::string& portName,
                                 const LinkNotice& notice, LinkFailure& failure) override {
        auto io = std::make_unique<PosixPortIo>(notice);
        if (!io->Open(settings, portName, m_holderWatch, failure)) {
            return nullptr;
        }
        return io;
    }

private:
    PortHolderWatch m_holderWatch;
};

}  // namespace

std::unique_ptr<PortOpener> MakePortOpener() {
    return std::make_unique<PosixPortOpener>();
}

}  // namespace marovel
