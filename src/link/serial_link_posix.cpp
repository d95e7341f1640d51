// The serial link on POSIX: termios for the line, poll for every wait, an
// eventfd to wake the reader, and a std::thread for the reader.
//
// Principles of operation:
// - Each open link is one LinkState, shared by the PosixSerialLink that
//   opened it and by that link's reader. A reader that outlives its close
//   therefore only ever sees its own port, wake-up, run flag, exit signal
//   and block, never those of a later link.
// - The port descriptor is non-blocking and stays so. The reader asks how
//   many bytes are queued (FIONREAD) and reads only those, so a read never
//   waits; when nothing is queued it sleeps in poll on the port and on its
//   wake-up eventfd. Within kRxGatherTime of a short delivery it reads only a
//   full block, so that a steady trickle reaches the window in a few blocks
//   a second rather than one per byte. A write waits for room with poll,
//   bounded to 1000 ms.
// - The close releases the port after its bounded stop wait even when the
//   reader is still blocked delivering to its receiver (in the window program,
//   the window thread, which is the thread that runs the close). The reader touches the port
//   descriptor only under the link's port lock and only while it is still open, so it can never use
//   a descriptor number that the next open has been given. The eventfds and the block live until
//   the reader lets go of the state.
// - The port's termios settings as the open found them are given back by the
//   close, once what was written has left, as serial terminals do: a port is
//   not left raw at 115200 for the next program, or for a person.
// - The program's own terminal (/dev/tty, or its device by any name) and the
//   consoles (/dev/console, /dev/tty0 to /dev/tty63) are terminals too, and
//   would take the settings and the frames; they are refused before a byte
//   or a setting goes to them, by the node's device number and, for the own
//   terminal, by the session it controls (TIOCGSID answers only there).
// - Two eventfds carry the signals between the link and its reader: the
//   wake-up (set by the close, after which every wait of the reader ends at
//   once) and the exit signal (set by the reader as it leaves; the close
//   waits on it at most 500 ms). Reads and writes need no event of their own:
//   poll on the port descriptor tells when either can go on. An eventfd that
//   cannot be created is reported through the link's notice, and the open
//   goes on without it.
//
// Line-setting codes map onto termios as follows. Speeds: the bit rates that
// have a B constant; others (56000, 74880, ...) fail the open, as a port that
// refuses the speed would. Data bits 5 to 8. Stop-bit code 0 is one stop bit,
// 2 is two (CSTOPB); code 1, one and a half, exists on UARTs only with 5 data
// bits, where CSTOPB produces it, and fails with any other size, as it does
// on Windows. Parity codes 0 none, 1 odd, 2 even, 3 mark and 4 space (the last
// two through CMSPAR). Parity checking (INPCK) is on whenever parity is on;
// without parity there is nothing to check. Every setting is read back after
// it is applied: a port that quietly keeps another value (a pseudo-terminal
// keeps 8 bits and no parity whatever it is told) fails the open.
#include <fcntl.h>
#include <linux/major.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "link/open_failure.h"
#include "link/port_holders.h"
#include "link/serial_link.h"
#include "link/unique_fd.h"

namespace marovel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTextEventFailed = "为重叠读创建事件对象失败";
constexpr milliseconds kWriteWait{1000};
constexpr milliseconds kStopWait{500};
// How often a reader looks again at a port that reports hang-up or error.
constexpr milliseconds kGonePortRetry{100};
// A delivery this long shows bytes coming faster than a gather time could
// hold: at 115200 baud a gather time brings about 116 bytes, while blocks
// short of 2048 in a flood were 512 bytes or more (bench/rx_throughput).
constexpr uint32_t kLongDelivery = kRxBlockCapacity / 4;

// Waits until `deadline` at most for fd to become readable, or only for the
// time to pass when fd is -1 (poll skips a negative descriptor).
bool WaitReadableUntil(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero()));
        const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>((left - seconds).count())};
        pollfd entry{fd, POLLIN, 0};
        const int ready = ppoll(&entry, 1, &timeout, nullptr);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool WaitReadable(int fd, milliseconds timeout) {
    return WaitReadableUntil(fd, Clock::now() + timeout);
}

// Sets an eventfd; it stays set, so every later wait on it ends at once.
void Signal(const UniqueFd& event) {
    if (!event.Valid()) {
        return;
    }
    const uint64_t one = 1;
    // Only a counter at its maximum refuses an add, and a counter that high is
    // set already, so a failure needs no handling.
    [[maybe_unused]] const ssize_t written = write(event.Get(), &one, sizeof one);
}

struct LinkState {
    // Guards the port descriptor against being closed while the reader uses it.
    std::mutex portLock;
    UniqueFd port;
    UniqueFd wake;    // set by the close: the reader's waits end at once
    UniqueFd exited;  // set by the reader when it leaves its loop
    std::atomic<bool> run{false};
    RxSinkHandle owner;
    RxBlock block{};
    // The port's line settings as the open found them, given back by the
    // close, as a serial terminal does: the next program (or the getty, or
    // the user's shell on a terminal) finds the port as it was.
    std::optional<termios> found;
    // Joined or detached by the close that stops it; the reader never ends
    // before that close, and holds the state while it runs, so the state is
    // never destroyed with the thread still joinable.
    std::thread reader;

    // Called on the window thread; the reader finds the port closed from then on.
    void ReleasePort() {
        std::lock_guard lock(portLock);
        if (port.Valid() && found) {
            // After what was written has gone out, so that the last bytes
            // (a RESET) leave at the speed they were written for. A port that
            // has gone refuses, and has nothing to give back.
            tcsetattr(port.Get(), TCSADRAIN, &*found);
        }
        if (port.Valid()) {
            // TIOCEXCL outlives the descriptor on a tty whose other side stays
            // open (a pseudo-terminal), which would lock other users out. The
            // descriptor is going anyway, so a refusal changes nothing.
            ioctl(port.Get(), TIOCNXCL);
            port.Reset();
        }
    }
};

// Records in `failure` why the open of `port` failed; error is the errno of
// the call that failed, 0 when none did.
LinkFailure& Fail(LinkFailure& failure, LinkFailureStage stage, const char* port, int error) {
    failure = LinkFailure{};
    failure.stage = stage;
    failure.error = error;
    failure.port = port;
    return failure;
}

// Bytes waiting in the receive queue; 0 when the port cannot tell.
uint32_t QueuedBytes(int fd) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<uint32_t>(queued);
}

struct PassResult {
    uint32_t received = 0;  // bytes read into the block
    bool portGone = false;  // hang-up or I/O error: the device has gone
    bool early = false;     // less than a block is queued, and it is not yet readFrom
};

// One pass of the reader over the port: before readFrom, only a full block
// is read; from then on, wait for data when none is queued, else read what
// is queued, at most one block.
PassResult ReadPass(LinkState& link, Clock::time_point readFrom) {
    PassResult result;
    std::lock_guard lock(link.portLock);
    const int fd = link.port.Get();
    if (fd < 0) {
        return result;  // released by the close, which cleared the run flag first
    }
    const uint32_t queued = QueuedBytes(fd);
    if (queued < kRxBlockCapacity && Clock::now() < readFrom) {
        result.early = true;
        return result;
    }
    if (queued == 0) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {link.wake.Get(), POLLIN, 0}};
        // Without its wake-up the reader looks at the run flag now and then,
        // so that a close still stops it.
        const int waitMs = link.wake.Valid() ? -1 : static_cast<int>(kGonePortRetry.count());
        const int ready = poll(entries, 2, waitMs);
        if (ready < 0) {
            result.portGone = errno != EINTR;
        } else if ((entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            result.portGone = true;
        }
        return result;
    }
    const uint32_t wanted = std::min(QueuedBytes(fd), kRxBlockCapacity);
    if (wanted == 0) {
        return result;
    }
    ssize_t got;
    do {
        got = read(fd, link.block.data, wanted);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        result.received = static_cast<uint32_t>(got);
    } else if (got == 0 || errno != EAGAIN) {
        result.portGone = true;  // end of file on a tty means it was hung up
    }
    return result;
}

// One step below normal priority. Lowering one's own priority is always
// allowed; should it fail anyway, the reader merely runs at normal priority.
void LowerReaderPriority() {
    const id_t thread = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, thread, nice + 1);
    }
}

// The reader. It runs passes until it finds the run flag cleared at the end
// of a pass, then sets its exit signal.
//
// Every delivery wakes the window thread and waits for it, which costs far
// more than reading the bytes. A hub that forwards bus traffic sends a byte
// or a short run at a time, so after a short delivery the reader lets
// kRxGatherTime pass before it reads again, waiting on its wake-up only (the
// close still ends that wait at once), and what came meanwhile goes in one
// block. A full block is read at once; so is everything after a long
// delivery, since a flood must not wait: the tty holds only 4 KiB, and a
// flood read in blocks often finds less than a full one left. Bytes that come
// after a quiet spell are read at once, so an answer is not held up.
unsigned SerialReaderThread(std::shared_ptr<LinkState> link) {
    LowerReaderPriority();
    Clock::time_point readFrom = Clock::time_point::min();
    do {
        const PassResult pass = ReadPass(*link, readFrom);
        if (pass.received > 0) {
            link->block.length = pass.received;
            link->block.data[pass.received] = 0;
            if (link->owner) {
                // Returns once the receiver has handled the block (at once when
                // the receiving window has gone).
                link->owner->Deliver(link->block);
            }
            readFrom = pass.received < kLongDelivery ? Clock::now() + kRxGatherTime
                                                     : Clock::time_point::min();
        } else if (pass.early) {
            WaitReadableUntil(link->wake.Get(), readFrom);
        } else if (pass.portGone) {
            // A port that has hung up (adapter unplugged, other side of a
            // pseudo-terminal closed) reports hang-up at once on every poll and
            // never blocks again. Without this pause the reader would spin at
            // full speed until the link is closed; the wake-up still ends the
            // pause at once.
            WaitReadable(link->wake.Get(), kGonePortRetry);
        }
    } while (link->run.load());
    Signal(link->exited);
    return 0;
}

UniqueFd CreateEvent(const LinkNotice& notice) {
    UniqueFd event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event.Valid()) {
        if (notice) {
            notice(kTextEventFailed);
        } else {
            std::fprintf(stderr, "marovel: %.*s\n", static_cast<int>(kTextEventFailed.size()),
                         kTextEventFailed.data());
        }
    }
    return event;
}

speed_t SpeedConstant(uint32_t baudRate) {
    static constexpr std::pair<uint32_t, speed_t> kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& [rate, constant] : kSpeeds) {
        if (rate == baudRate) {
            return constant;
        }
    }
    return B0;  // no such speed (B0 would hang up the line, so it is never applied)
}

// The flags this link decides; everything else stays as the port had it.
constexpr tcflag_t kInputFlags = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                 IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
constexpr tcflag_t kOutputFlags = OPOST;
constexpr tcflag_t kLocalFlags = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;
constexpr tcflag_t kControlFlags =
    CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CREAD | CLOCAL | CRTSCTS;

// Changes the settings that the link decides. False when the port cannot
// have them.
bool ApplyLineSettings(const LinkSettings& settings, termios& line) {
    const speed_t speed = SpeedConstant(settings.baudRate);
    if (speed == B0) {
        return false;
    }
    tcflag_t control = CREAD | CLOCAL;  // receiver on; modem lines do not gate the link
    // Indexed by data bits - 5 and by parity code.
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    static constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                             PARENB | CMSPAR};
    const uint32_t byteSize = settings.byteSize & 0xFF;
    const uint32_t stopBits = settings.stopBits & 0xFF;
    const uint32_t parity = settings.parity & 0xFF;
    if (byteSize < 5 || byteSize > 8 || parity > kSpaceParity) {
        return false;
    }
    if (stopBits == kTwoStopBits || (stopBits == kOne5StopBits && byteSize == 5)) {
        control |= CSTOPB;
    } else if (stopBits != kOneStopBit) {
        return false;
    }
    control |= kSizes[byteSize - 5] | kParities[parity];
    tcflag_t input = 0;  // no translation, no flow control, bytes pass as received
    if ((control & PARENB) != 0) {
        input |= INPCK;
    }
    line.c_iflag = (line.c_iflag & ~kInputFlags) | input;
    line.c_oflag &= ~kOutputFlags;
    line.c_lflag &= ~kLocalFlags;
    line.c_cflag = (line.c_cflag & ~kControlFlags) | control;
    // Non-canonical; the descriptor is non-blocking and the reader reads only
    // what is queued, so these never make a read wait.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return cfsetispeed(&line, speed) == 0 && cfsetospeed(&line, speed) == 0;
}

bool SameLineSettings(const termios& wanted, const termios& actual) {
    return (actual.c_iflag & kInputFlags) == (wanted.c_iflag & kInputFlags) &&
           (actual.c_oflag & kOutputFlags) == (wanted.c_oflag & kOutputFlags) &&
           (actual.c_lflag & kLocalFlags) == (wanted.c_lflag & kLocalFlags) &&
           (actual.c_cflag & kControlFlags) == (wanted.c_cflag & kControlFlags) &&
           actual.c_cc[VMIN] == wanted.c_cc[VMIN] && actual.c_cc[VTIME] == wanted.c_cc[VTIME] &&
           cfgetispeed(&actual) == cfgetispeed(&wanted) &&
           cfgetospeed(&actual) == cfgetospeed(&wanted);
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

// The virtual consoles share their major number with the old serial lines,
// which begin at minor 64 (ttyS0).
constexpr unsigned kLastVirtualConsole = 63;

// A terminal that is no serial port although it looks like one: the
// program's own terminal (/dev/tty) and the consoles (/dev/console, the
// virtual consoles /dev/tty0 to /dev/tty63). Written to, GET would land in
// front of a person, and the settings would leave their terminal raw.
LinkFailureStage TerminalStage(dev_t device) {
    if (device == makedev(TTYAUX_MAJOR, 0)) {
        return LinkFailureStage::kOwnTerminal;
    }
    if (device == makedev(TTYAUX_MAJOR, 1) ||
        (major(device) == TTY_MAJOR && minor(device) <= kLastVirtualConsole)) {
        return LinkFailureStage::kConsole;
    }
    return LinkFailureStage::kNone;
}

// Opens the port exclusively, once it is known to be a terminal that no other
// program holds. The open comes first and does not block: a second open of a
// terminal in use changes neither its settings nor its modem lines, and only
// an open tells a terminal from other devices that many processes hold as a
// matter of course (/dev/null). TIOCEXCL makes the kernel refuse further
// opens of the tty, but not to root; the advisory flock is honoured by every
// serial program that takes it, root included, and also catches a second
// open in this very process. Neither stops a program that opened the port
// before, without the lock: the holder scan does.
UniqueFd OpenPort(const char* portName, LinkFailure& failed, termios& found) {
    // Refused by its name first, so that a console is not even opened, and
    // /dev/tty without a terminal is not told as a port that has gone.
    struct stat named;
    if (stat(portName, &named) == 0 && S_ISCHR(named.st_mode)) {
        if (const LinkFailureStage stage = TerminalStage(named.st_rdev);
            stage != LinkFailureStage::kNone) {
            Fail(failed, stage, portName, 0);
            return UniqueFd();
        }
    }
    UniqueFd port;
    do {
        port = UniqueFd(open(portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    } while (!port.Valid() && errno == EINTR);
    if (!port.Valid()) {
        const int error = errno;
        LinkFailure& failure = Fail(failed, OpenErrorStage(error, portName), portName, error);
        if (failure.stage == LinkFailureStage::kNoPermission) {
            DescribeMissingPermission(portName, failure);
        } else if (failure.stage == LinkFailureStage::kBusy) {
            DescribeHoldersOf(portName, failure);  // another holder's TIOCEXCL
        }
        return port;
    }
    struct stat node;
    if (fstat(port.Get(), &node) != 0) {
        Fail(failed, LinkFailureStage::kSystem, portName, errno);
        return UniqueFd();
    }
    if (!S_ISCHR(node.st_mode)) {
        Fail(failed, LinkFailureStage::kNotSerialPort, portName, 0);  // a file, a FIFO
        return UniqueFd();
    }
    // Again on what was opened, the name may have changed meanwhile; and the
    // terminal this program runs in, by whatever name (/dev/pts/3): the
    // kernel tells its session only to the processes it controls.
    pid_t session = 0;
    LinkFailureStage terminal = TerminalStage(node.st_rdev);
    if (terminal == LinkFailureStage::kNone && ioctl(port.Get(), TIOCGSID, &session) == 0 &&
        session == getsid(0)) {
        terminal = LinkFailureStage::kOwnTerminal;
    }
    if (terminal != LinkFailureStage::kNone) {
        Fail(failed, terminal, portName, 0);
        return UniqueFd();
    }
    if (tcgetattr(port.Get(), &found) != 0) {
        Fail(failed, TerminalErrorStage(errno), portName, errno);
        return UniqueFd();
    }
    const PortHolders holders = FindPortHolders(node.st_rdev);
    if (!holders.processes.empty()) {
        DescribeHolders(holders, Fail(failed, LinkFailureStage::kBusy, portName, 0));
        return UniqueFd();
    }
    if (flock(port.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            DescribeHolders(holders, Fail(failed, LinkFailureStage::kBusy, portName, error));
        } else {
            Fail(failed, LinkFailureStage::kSystem, portName, error);
        }
        return UniqueFd();
    }
    if (ioctl(port.Get(), TIOCEXCL) != 0) {
        Fail(failed, TerminalErrorStage(errno), portName, errno);
        return UniqueFd();
    }
    return port;
}

// "115200 8N1": speed, data bits, parity letter, stop bits, as people write
// line settings; codes without a meaning show as "?".
std::string LineSettingsText(const LinkSettings& settings) {
    static constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
    const uint32_t parity = settings.parity & 0xFF;
    const uint32_t stopBits = settings.stopBits & 0xFF;
    std::string text = std::to_string(settings.baudRate) + " ";
    text += std::to_string(settings.byteSize & 0xFF);
    text += parity <= kSpaceParity ? kParityLetters[parity] : '?';
    text += stopBits <= kTwoStopBits ? kStopBits[stopBits] : "?";
    return text;
}

bool ConfigurePort(int fd, const LinkSettings& settings, const char* portName,
                   LinkFailure& failed) {
    const auto refused = [&](int error) {
        Fail(failed, LinkFailureStage::kSettingsRefused, portName, error).lineSettings =
            LineSettingsText(settings);
        return false;
    };
    termios line;
    if (tcgetattr(fd, &line) != 0) {
        Fail(failed, TerminalErrorStage(errno), portName, errno);
        return false;
    }
    if (!ApplyLineSettings(settings, line)) {
        return refused(0);  // no such speed, size or code: nothing was asked of the port
    }
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        if (errno == EIO) {
            Fail(failed, LinkFailureStage::kNotFound, portName, errno);
            return false;
        }
        return refused(errno);
    }
    termios actual;
    if (tcgetattr(fd, &actual) != 0) {
        Fail(failed, TerminalErrorStage(errno), portName, errno);
        return false;
    }
    if (!SameLineSettings(line, actual)) {
        return refused(0);  // taken without an error, but not kept
    }
    if (!SetModemLine(fd, TIOCM_DTR, settings.dtrOn != 0) ||
        !SetModemLine(fd, TIOCM_RTS, settings.rtsOn != 0)) {
        return refused(errno);
    }
    return true;
}

// The link over one POSIX terminal device at a time.
class PosixSerialLink final : public SerialLink {
public:
    explicit PosixSerialLink(LinkNotice notice) : m_notice(std::move(notice)) {}
    ~PosixSerialLink() override { Close(); }
    PosixSerialLink(const PosixSerialLink&) = delete;
    PosixSerialLink& operator=(const PosixSerialLink&) = delete;

    int Open(const LinkSettings& settings, const char* portName) override;
    uint32_t Write(const void* bytes, uint32_t count) override;
    int Close() override;
    bool IsOpen() const override { return m_link != nullptr; }
    const LinkFailure& LastFailure() const override { return m_failure; }

private:
    const LinkNotice m_notice;
    std::shared_ptr<LinkState> m_link;  // the open link; none while closed
    LinkFailure m_failure;
};

int PosixSerialLink::Open(const LinkSettings& settings, const char* portName) {
    if (portName == nullptr) {
        Fail(m_failure, LinkFailureStage::kNotFound, "", EINVAL);
        return 0;
    }
    auto link = std::make_shared<LinkState>();
    link->owner = settings.owner;
    // The events come first and a missing one does not end the open: without
    // the wake-up the reader checks its run flag every 100 ms; without the
    // exit signal the close cannot wait for the reader and lets it end alone.
    link->wake = CreateEvent(m_notice);
    link->exited = CreateEvent(m_notice);

    termios found;
    link->port = OpenPort(portName, m_failure, found);
    if (link->port.Valid()) {
        link->found = found;
    }
    if (!link->port.Valid() || !ConfigurePort(link->port.Get(), settings, portName, m_failure)) {
        link->ReleasePort();
        return 0;
    }
    // POSIX has no counterpart of the receive and transmit queue sizes, the
    // event mask or the read timeouts: the kernel's tty buffers are fixed,
    // and FIONREAD with poll does what they are for.

    link->run = true;
    try {
        link->reader = std::thread(SerialReaderThread, link);
    } catch (const std::system_error& error) {
        Fail(m_failure, LinkFailureStage::kSystem, portName, error.code().value());
        link->ReleasePort();
        return 0;
    }
    // One port at a time. A caller that opens without closing first gets its
    // new link, and the old one is closed; a port this program already holds
    // fails above, as it is locked.
    Close();
    m_link = std::move(link);
    m_failure = LinkFailure{};
    return 1;
}

uint32_t PosixSerialLink::Write(const void* bytes, uint32_t count) {
    // The port is closed only on this thread, so it needs no lock here.
    if (!m_link || !m_link->port.Valid()) {
        return 0;
    }
    const int fd = m_link->port.Get();
    const auto* next = static_cast<const uint8_t*>(bytes);
    ssize_t written;
    do {
        written = write(fd, next, count);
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
    uint32_t done = written > 0 ? static_cast<uint32_t>(written) : 0;
    const Clock::time_point deadline = Clock::now() + kWriteWait;
    while (done < count) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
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
        written = write(fd, next + done, count - done);
        if (written > 0) {
            done += static_cast<uint32_t>(written);
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return count;
}

int PosixSerialLink::Close() {
    if (!m_link) {
        return 1;
    }
    const std::shared_ptr<LinkState> link = std::move(m_link);
    Signal(link->wake);
    link->run = false;
    // The reader may be blocked delivering a block to this very thread; then
    // it cannot end before the close returns, and the wait gives up after
    // 500 ms. The thread is left to end on its own; it holds the state, so
    // nothing it touches is freed under it, and it never uses the port again.
    if (link->exited.Valid() && WaitReadable(link->exited.Get(), kStopWait)) {
        link->reader.join();  // it has left its loop, so this returns at once
    } else {
        link->reader.detach();
    }
    link->ReleasePort();
    return 1;
}

}  // namespace

std::unique_ptr<SerialLink> MakePlatformSerialLink(LinkNotice notice) {
    return std::make_unique<PosixSerialLink>(std::move(notice));
}

}  // namespace marovel
