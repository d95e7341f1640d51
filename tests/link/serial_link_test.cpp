// The serial link on real pseudo-terminals: what the window receives and
// when, how the close ends the reader, what an open that fails leaves behind,
// and how the port is set up.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_link.h"
#include "rx_window.h"
#include "support/pty_pair.h"
#include "ui/window_toolkit.h"

namespace marovel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPatience{2000};  // for things that happen at once
constexpr double kStopBoundMs = 500;
constexpr std::string_view kTextEventFailed = "为重叠读创建事件对象失败";

static_assert(sizeof RxBlock{}.data == kRxBlockCapacity + 1, "room for 2048 bytes and a zero byte");

// Bytes without a zero among them, so a missing zero byte behind a block shows.
std::string Pattern(size_t count, int seed = 0) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i + static_cast<size_t>(seed)) % 251 + 1);
    }
    return bytes;
}

std::string AllByteValues() {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    }
    return bytes;
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double CloseAndTime() {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(CloseSerialLink(), 1);
    return MillisecondsSince(start);
}

std::vector<size_t> BlockLengths(const RxWindow& window) {
    std::vector<size_t> lengths;
    for (const ReceivedBlock& block : window.Blocks()) {
        lengths.push_back(block.bytes.size());
    }
    return lengths;
}

// Records the application message box while it lives.
// Records what the program's link reports (the window shows it in a box).
class NoticeRecorder {
public:
    NoticeRecorder() {
        SetDefaultLinkNotice([this](std::string_view text) { texts.emplace_back(text); });
    }
    ~NoticeRecorder() { SetDefaultLinkNotice({}); }
    std::vector<std::string> texts;
};

class LinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloseSerialLink();
        EXPECT_EQ(g_bLinkOpen, 0);
    }

    int Open(const PtyPair& port) { return OpenSerialLink(&settings, port.SlavePath()); }

    PtyPair pty;
    RxWindow window;
    LinkSettings settings{window.Handle(), 115200, 8, kOneStopBit, kNoParity, 1, 1};
};

TEST_F(LinkTest, QueuedBytesArriveInOrderInBlocksOfOneReadEach) {
    struct Case {
        uint32_t queued;
        std::vector<size_t> blocks;
    };
    const Case cases[] = {{1, {1}}, {2048, {2048}}, {2049, {2048, 1}}, {3000, {2048, 952}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        // All the bytes wait in the queue before the reader's first look.
        const std::string sent = Pattern(c.queued, static_cast<int>(c.queued));
        pty.Send(sent);
        ASSERT_TRUE(pty.WaitQueued(c.queued, kPatience));
        RxWindow receiver;
        settings.owner = receiver.Handle();
        ASSERT_EQ(Open(pty), 1);
        EXPECT_EQ(g_bLinkOpen, 1);
        ASSERT_TRUE(receiver.PumpUntilReceived(c.queued, kPatience));
        EXPECT_EQ(BlockLengths(receiver), c.blocks);
        EXPECT_EQ(receiver.Received(), sent);
        for (const ReceivedBlock& block : receiver.Blocks()) {
            EXPECT_EQ(block.zeroByte, 0) << "behind a block of " << block.bytes.size();
        }
        CloseSerialLink();
    }
}

// Bytes that follow a delivery closely are held until kRxGatherTime has
// passed since it ended, and then go together. The bytes come while the
// first delivery waits for the window, so the reader finds them queued as
// soon as that delivery ends; the time is taken before the window handles
// it and after the next one is waiting, so load only lengthens what is
// measured.
TEST_F(LinkTest, BytesThatFollowADeliveryCloselyWaitForTheGatherTimeAndGoTogether) {
    ASSERT_EQ(Open(pty), 1);
    pty.Send("a");
    ASSERT_TRUE(window.WaitPending(1, kPatience));
    pty.Send("b");
    pty.Send("c");
    ASSERT_TRUE(pty.WaitQueued(2, kPatience));
    const Clock::time_point beforeFirstHandled = Clock::now();
    ASSERT_EQ(window.Channel().Drain(), 1);
    ASSERT_TRUE(window.WaitPending(1, kPatience));
    const double gapMs = MillisecondsSince(beforeFirstHandled);
    std::printf("from the first delivery to the next: at least %.2f ms\n", gapMs);
    const double gatherMs = std::chrono::duration<double, std::milli>(kRxGatherTime).count();
    EXPECT_GE(gapMs, gatherMs);
    ASSERT_TRUE(window.PumpUntilReceived(3, kPatience));
    EXPECT_EQ(BlockLengths(window), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(window.Received(), "abc");
}

TEST_F(LinkTest, CloseWhileTheReaderWaitsEndsItAtOnce) {
    ASSERT_EQ(Open(pty), 1);
    // Nothing is queued: the reader's first pass waits for data, and only the
    // close's wake-up can end that wait.
    const double closeMs = CloseAndTime();
    std::printf("close while the reader waits: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
    EXPECT_EQ(g_bLinkOpen, 0);
}

TEST_F(LinkTest, CloseWhileADeliveryWaitsGivesUpAfterHalfASecondAndTheBlockStillArrives) {
    ASSERT_EQ(Open(pty), 1);
    pty.Send("pending");
    ASSERT_TRUE(window.WaitPending(1, kPatience));
    const double closeMs = CloseAndTime();
    std::printf("close while a delivery waits: %.2f ms\n", closeMs);
    EXPECT_GE(closeMs, kStopBoundMs - 1);
    EXPECT_LT(closeMs, 2 * kStopBoundMs);
    EXPECT_EQ(g_bLinkOpen, 0);
    EXPECT_TRUE(window.Blocks().empty());
    ASSERT_TRUE(window.PumpUntilReceived(7, kPatience));
    EXPECT_EQ(window.Received(), "pending");
}

TEST_F(LinkTest, AReaderThatOutlivesItsCloseNeverTouchesTheNextLink) {
    PtyPair second;
    ASSERT_EQ(Open(pty), 1);
    pty.Send("old");
    ASSERT_TRUE(window.WaitPending(1, kPatience));
    CloseSerialLink();  // gives up on the reader after 500 ms
    // Bytes that reach the first port after its close must stay unread.
    pty.Send("after-close");
    ASSERT_TRUE(pty.WaitQueued(11, kPatience));

    ASSERT_EQ(Open(second), 1);
    second.Send("new");
    ASSERT_TRUE(window.Pump(kPatience, [&] { return window.Blocks().size() >= 2; }));
    ASSERT_EQ(window.Blocks().size(), 2u);
    EXPECT_EQ(window.Blocks()[0].bytes, "old");  // the outliving reader's last block
    EXPECT_EQ(window.Blocks()[1].bytes, "new");  // from the second link's own reader

    // The old reader, released by the delivery above, must end without
    // reading its port again; give a faulty one time to show itself.
    EXPECT_FALSE(window.Pump(milliseconds(200), [&] { return window.Blocks().size() > 2; }));
    EXPECT_EQ(pty.Queued(), 11u);
    second.Send("more");
    ASSERT_TRUE(window.PumpUntilReceived(10, kPatience));
    EXPECT_EQ(window.Blocks().back().bytes, "more");
    EXPECT_LT(CloseAndTime(), kStopBoundMs);
}

TEST_F(LinkTest, ClosingAfterTheWindowHasGoneDeliversNothingAndDoesNotWait) {
    ASSERT_EQ(Open(pty), 1);
    pty.Send("late");
    ASSERT_TRUE(window.WaitPending(1, kPatience));
    window.Channel().Close();  // the window is destroyed with the link still open
    const double closeMs = CloseAndTime();
    std::printf("close after the window has gone: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
    window.Channel().Drain();
    EXPECT_TRUE(window.Blocks().empty());
}

TEST_F(LinkTest, PortsThatCannotBeOpenedFailWithoutAMessageAndHoldNothing) {
    char fileTemplate[] = "/tmp/marovel-not-a-tty-XXXXXX";
    const int file = mkstemp(fileTemplate);
    ASSERT_GE(file, 0);
    close(file);
    // Another program holds the port, taking the lock serial programs honour.
    const int other = open(pty.SlavePath(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    NoticeRecorder boxes;
    const std::pair<std::string, LinkFailureStage> rows[] = {
        {"/dev/marovel-no-such-port", LinkFailureStage::kNotFound},
        {fileTemplate, LinkFailureStage::kNotSerialPort},
        {"/tmp", LinkFailureStage::kNotSerialPort},
        {pty.SlavePath(), LinkFailureStage::kBusy},
    };
    for (const auto& [name, stage] : rows) {
        SCOPED_TRACE(name);
        const int before = OpenDescriptorCount();
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(OpenSerialLink(&settings, name.c_str()), 0);
            EXPECT_EQ(g_bLinkOpen, 0);
            EXPECT_EQ(OpenDescriptorCount(), before);
            EXPECT_EQ(LastLinkFailure().stage, stage);
        }
    }
    EXPECT_TRUE(boxes.texts.empty());

    close(other);  // the lock goes with the other program
    EXPECT_EQ(Open(pty), 1);
    unlink(fileTemplate);
}

TEST_F(LinkTest, AnOpenLinkHoldsItsPortExclusively) {
    ASSERT_EQ(Open(pty), 1);
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);  // refuses opens by anyone but root
    const int other = open(pty.SlavePath(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);                            // root passes TIOCEXCL ...
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);  // ... but not the lock
    EXPECT_EQ(errno, EWOULDBLOCK);

    // Opening the port again from this program fails and leaves the link as it was.
    const int before = OpenDescriptorCount();
    EXPECT_EQ(Open(pty), 0);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(g_bLinkOpen, 1);
    EXPECT_EQ(LastLinkFailure().stage, LinkFailureStage::kBusy);  // this program's own lock
    pty.Send("still here");
    ASSERT_TRUE(window.PumpUntilReceived(10, kPatience));
    EXPECT_EQ(window.Received(), "still here");

    CloseSerialLink();
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(LinkTest, CloseWithoutALinkOrTwiceDoesNothing) {
    const int before = OpenDescriptorCount();
    EXPECT_EQ(CloseSerialLink(), 1);
    ASSERT_EQ(Open(pty), 1);
    EXPECT_EQ(CloseSerialLink(), 1);
    EXPECT_EQ(CloseSerialLink(), 1);
    EXPECT_EQ(g_bLinkOpen, 0);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(Open(pty), 1);  // and the port opens again as the first time
}

TEST_F(LinkTest, WriteReturnsTheCountAndTheDeviceGetsExactlyTheBytes) {
    EXPECT_EQ(WriteSerialLink("GET", 3), 0u);  // no link: nothing to write to
    ASSERT_EQ(Open(pty), 1);
    EXPECT_EQ(WriteSerialLink("GET", 3), 3u);
    EXPECT_EQ(pty.Receive(3, kPatience), "GET");
    EXPECT_EQ(pty.Receive(1, milliseconds(0)), "");
}

TEST_F(LinkTest, AWriteThePortCannotTakeAtOnceGoesOnForAtMostASecond) {
    // Far more than a pseudo-terminal buffers (about 14 KiB).
    const std::string frame = Pattern(64 * 1024);
    ASSERT_EQ(Open(pty), 1);

    std::string received;
    std::thread device([&] { received = pty.Receive(frame.size(), kPatience); });
    EXPECT_EQ(WriteSerialLink(frame.data(), static_cast<uint32_t>(frame.size())), frame.size());
    device.join();
    EXPECT_EQ(received, frame);  // a device that reads gets every byte, in order

    // A device that reads nothing: the write gives up after a second and
    // still reports the count, since it had started.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(WriteSerialLink(frame.data(), static_cast<uint32_t>(frame.size())), frame.size());
    const double writeMs = MillisecondsSince(start);
    std::printf("write to a device that reads nothing: %.2f ms\n", writeMs);
    EXPECT_GE(writeMs, 999);
    EXPECT_LT(writeMs, 2000);
}

TEST_F(LinkTest, EveryByteValuePassesUnchangedBothWays) {
    const std::string all = AllByteValues();
    ASSERT_EQ(Open(pty), 1);
    EXPECT_EQ(WriteSerialLink(all.data(), 256), 256u);
    EXPECT_EQ(pty.Receive(256, kPatience), all);
    pty.Send(all);
    ASSERT_TRUE(window.PumpUntilReceived(256, kPatience));
    EXPECT_EQ(window.Received(), all);
}

TEST_F(LinkTest, AnUnpluggedDeviceLeavesTheReaderIdleAndTheCloseQuick) {
    ASSERT_EQ(Open(pty), 1);
    pty.Send("x");
    ASSERT_TRUE(window.PumpUntilReceived(1, kPatience));
    pty.Unplug();

    timespec start;
    ASSERT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start), 0);
    EXPECT_FALSE(window.Pump(milliseconds(1000), [&] { return window.Blocks().size() > 1; }));
    timespec end;
    ASSERT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end), 0);
    const double cpuMs = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    std::printf("CPU time over 1 s with the device gone: %.2f ms\n", cpuMs);
    EXPECT_LT(cpuMs, 100);

    EXPECT_EQ(WriteSerialLink("GET", 3), 0u);  // refused by a port that has hung up

    const double closeMs = CloseAndTime();
    std::printf("close with the device gone: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
}

TEST_F(LinkTest, TheReaderRunsOneStepBelowNormalPriority) {
    // Nice value of every thread of the process, from /proc.
    auto niceValues = [] {
        std::vector<int> values;
        DIR* tasks = opendir("/proc/self/task");
        EXPECT_NE(tasks, nullptr);
        while (const dirent* task = tasks ? readdir(tasks) : nullptr) {
            if (task->d_name[0] == '.') {
                continue;
            }
            std::ifstream stat(std::string("/proc/self/task/") + task->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            for (int i = 3; i <= 19 && fields >> field; ++i) {
            }
            values.push_back(std::stoi(field));  // field 19: nice
        }
        if (tasks != nullptr) {
            closedir(tasks);
        }
        return values;
    };
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    ASSERT_EQ(Open(pty), 1);
    pty.Send("x");  // the reader lowers itself before its first look at the port
    ASSERT_TRUE(window.PumpUntilReceived(1, kPatience));
    const std::vector<int> open = niceValues();
    EXPECT_EQ(std::count(open.begin(), open.end(), normal + 1), 1);
    CloseSerialLink();
    const std::vector<int> closed = niceValues();
    EXPECT_EQ(std::count(closed.begin(), closed.end(), normal + 1), 0);
}

// A terminal's settings, as a shell leaves them: line editing, echo, line
// ends translated, 9600 baud. Compared field by field, control characters
// included.
termios CookedSettings(int fd) {
    termios line;
    EXPECT_EQ(tcgetattr(fd, &line), 0);
    line.c_iflag |= ICRNL | IXON;
    line.c_oflag |= OPOST | ONLCR;
    line.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    line.c_cc[VMIN] = 4;
    line.c_cc[VTIME] = 7;
    line.c_cc[VERASE] = 0x7F;
    EXPECT_EQ(cfsetispeed(&line, B9600), 0);
    EXPECT_EQ(cfsetospeed(&line, B9600), 0);
    return line;
}

void ExpectSameSettings(const termios& actual, const termios& expected) {
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_cflag, expected.c_cflag);
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    EXPECT_EQ(cfgetispeed(&actual), cfgetispeed(&expected));
    EXPECT_EQ(cfgetospeed(&actual), cfgetospeed(&expected));
    for (size_t i = 0; i < NCCS; ++i) {
        EXPECT_EQ(actual.c_cc[i], expected.c_cc[i]) << "c_cc[" << i << "]";
    }
}

// The close gives the port back the settings the open found, as a serial
// terminal does, whether the link ran or its open failed after changing
// them; the last bytes written still reach the device.
TEST_F(LinkTest, ThePortGetsBackTheSettingsItHadBeforeTheOpen) {
    struct Case {
        const char* what;
        uint32_t parity;
        int opened;
    };
    const Case cases[] = {
        {"a link that ran and wrote", kNoParity, 1},
        {"an open that set the line and then found it not kept", kEvenParity, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const termios before = CookedSettings(pty.Slave());
        ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &before), 0);
        termios found;
        ASSERT_EQ(tcgetattr(pty.Slave(), &found), 0);

        LinkSettings wanted = settings;
        wanted.parity = c.parity;
        ASSERT_EQ(OpenSerialLink(&wanted, pty.SlavePath()), c.opened);
        if (c.opened == 1) {
            termios open;
            ASSERT_EQ(tcgetattr(pty.Slave(), &open), 0);
            EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B115200));
            EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u);
            EXPECT_EQ(WriteSerialLink("RESET", 5), 5u);
            CloseSerialLink();
            EXPECT_EQ(pty.Receive(5, kPatience), "RESET");
        }
        termios after;
        ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
        ExpectSameSettings(after, found);
    }
}

TEST_F(LinkTest, LineSettingsThePortRefusesFailTheOpenWithNothingHeld) {
    struct Case {
        const char* what;
        uint32_t baudRate, byteSize, stopBits, parity;
        const char* named;  // how the failure names the settings
    };
    const Case cases[] = {
        {"56000 baud has no termios speed", 56000, 8, kOneStopBit, kNoParity, "56000 8N1"},
        {"74880 baud has no termios speed", 74880, 8, kOneStopBit, kNoParity, "74880 8N1"},
        {"0 baud", 0, 8, kOneStopBit, kNoParity, "0 8N1"},
        {"9 data bits", 115200, 9, kOneStopBit, kNoParity, "115200 9N1"},
        {"4 data bits", 115200, 4, kOneStopBit, kNoParity, "115200 4N1"},
        {"a pseudo-terminal keeps 8 data bits", 115200, 7, kOneStopBit, kNoParity, "115200 7N1"},
        {"a pseudo-terminal keeps no parity", 115200, 8, kOneStopBit, kEvenParity, "115200 8E1"},
        {"1.5 stop bits need 5 data bits", 115200, 8, kOne5StopBits, kNoParity, "115200 8N1.5"},
        {"stop-bit code 3", 115200, 8, 3, kNoParity, "115200 8N?"},
        {"parity code 5", 115200, 8, kOneStopBit, 5, "115200 8?1"},
    };
    const int before = OpenDescriptorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkSettings refused{window.Handle(), c.baudRate, c.byteSize, c.stopBits, c.parity, 1, 1};
        EXPECT_EQ(OpenSerialLink(&refused, pty.SlavePath()), 0);
        EXPECT_EQ(g_bLinkOpen, 0);
        EXPECT_EQ(OpenDescriptorCount(), before);
        EXPECT_EQ(LastLinkFailure().stage, LinkFailureStage::kSettingsRefused);
        EXPECT_EQ(LastLinkFailure().lineSettings, c.named);
    }
    // Nothing of the failed opens is left on the port.
    int exclusive = 1;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(Open(pty), 1);
}

TEST_F(LinkTest, ThePortIsSetRawWithTheGivenSpeedAndStopBits) {
    struct Case {
        uint32_t baudRate, byteSize, stopBits, parity, modemLines;
        speed_t speed;
        bool twoStopBits;
    };
    const Case cases[] = {
        {115200, 8, kOneStopBit, kNoParity, 1, B115200, false},
        {9600, 8, kTwoStopBits, kNoParity, 1, B9600, true},
        {4000000, 8, kOneStopBit, kNoParity, 0, B4000000, false},  // modem lines held low
        {1200, 0x308, 0x102, 0x100, 1, B1200, true},               // only the low bytes count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baudRate);
        LinkSettings wanted{window.Handle(), c.baudRate,   c.byteSize,  c.stopBits,
                            c.parity,        c.modemLines, c.modemLines};
        // The port starts from settings that would mangle bytes.
        termios line;
        ASSERT_EQ(tcgetattr(pty.Slave(), &line), 0);
        line.c_iflag |= ICRNL | IXON | ISTRIP;
        line.c_oflag |= OPOST | ONLCR;
        line.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        line.c_cflag |= CRTSCTS;
        line.c_cflag &= ~CLOCAL;
        ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &line), 0);

        ASSERT_EQ(OpenSerialLink(&wanted, pty.SlavePath()), 1);
        ASSERT_EQ(tcgetattr(pty.Slave(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(line.c_cflag & (PARENB | CRTSCTS), 0u);
        EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | PARMRK),
                  0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        CloseSerialLink();
    }
}

TEST_F(LinkTest, EachObjectThatCannotBeCreatedIsReportedOnce) {
    struct Case {
        int freeDescriptors;
        size_t boxes;
    };
    // Two eventfds come before the port; with no descriptor left for the
    // port the open then fails too, and must leave nothing behind.
    const Case cases[] = {{0, 2}, {1, 1}, {2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeDescriptors);
        const int before = OpenDescriptorCount();
        // The limit is one past the highest of the lowest free descriptor
        // numbers wanted, so that exactly that many can be created.
        int limit = 0;
        std::vector<int> probes;
        for (int i = 0; i < c.freeDescriptors; ++i) {
            probes.push_back(fcntl(pty.Slave(), F_DUPFD_CLOEXEC, 0));
            ASSERT_GE(probes.back(), 0);
            limit = probes.back() + 1;
        }
        if (c.freeDescriptors == 0) {
            limit = fcntl(pty.Slave(), F_DUPFD_CLOEXEC, 0);
            ASSERT_GE(limit, 0);
            probes.push_back(limit);
        }
        for (int probe : probes) {
            close(probe);
        }
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(limit);

        // Nothing but the open while no descriptor is free: UBSan checks a
        // virtual call by probing memory through a pipe the first time it
        // meets a type, and without a descriptor for the pipe it reports the
        // object as having an invalid vptr. The IsOpen() call meets it first.
        const LinkSettings wanted = settings;
        const char* const port = pty.SlavePath();
        std::vector<std::string> notices;
        const auto link = MakePlatformSerialLink(
            [&notices](std::string_view text) { notices.emplace_back(text); });
        ASSERT_FALSE(link->IsOpen());
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const int opened = link->Open(wanted, port);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

        EXPECT_EQ(opened, 0);
        EXPECT_FALSE(link->IsOpen());
        EXPECT_EQ(link->LastFailure().stage, LinkFailureStage::kSystem);
        EXPECT_EQ(link->LastFailure().error, EMFILE);
        EXPECT_EQ(notices, std::vector<std::string>(c.boxes, std::string(kTextEventFailed)));
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    EXPECT_EQ(Open(pty), 1);
}

// The program ends with a link open and its reader blocked delivering to a
// window that no longer runs: the process still exits, and exits cleanly.
[[noreturn]] void EndTheProgramWithALinkOpen() {
    PtyPair pty;
    RxWindow window;
    const LinkSettings settings{window.Handle(), 115200, 8, kOneStopBit, kNoParity, 1, 1};
    if (OpenSerialLink(&settings, pty.SlavePath()) != 1) {
        std::_Exit(2);
    }
    pty.Send("x");
    if (!window.WaitPending(1, kPatience)) {
        std::_Exit(3);
    }
    std::exit(0);
}

TEST(LinkAtExit, AProcessEndingWithALinkOpenExitsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndTheProgramWithALinkOpen(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace marovel::test
