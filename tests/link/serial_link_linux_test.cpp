// The serial link on Linux: the link contract (link_contract.h) on a
// pseudo-terminal pair, and what only a Linux port shows: the advisory lock
// other serial programs take, the termios settings set and given back, the
// eventfds that cannot be made when no descriptor is left, and a process
// that ends with its link open.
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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "held_descriptors.h"
#include "link/serial_link.h"
#include "link_contract.h"
#include "rx_window.h"
#include "support/pty_pair.h"

namespace marovel::test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPatience{2000};  // for things that happen at once
constexpr std::string_view kTextEventFailed = "为重叠读创建事件对象失败";

// The device on a pseudo-terminal's master; the port is its slave.
class PtyDevice final : public LinkDevice {
public:
    PtyPair& Pty() { return m_pty; }

    std::string PortName() const override { return m_pty.SlavePath(); }
    void Send(std::string_view bytes) override { m_pty.Send(bytes); }
    uint32_t Queued() override { return m_pty.Queued(); }
    bool WaitQueued(uint32_t count, milliseconds timeout) override {
        return m_pty.WaitQueued(count, timeout);
    }
    std::string Receive(size_t count, milliseconds timeout) override {
        return m_pty.Receive(count, timeout);
    }
    std::string LineSettings() override {
        termios line;
        if (tcgetattr(m_pty.Slave(), &line) != 0) {
            return std::string("error ") + std::strerror(errno);
        }
        const speed_t speed = cfgetospeed(&line);
        const tcflag_t size = line.c_cflag & CSIZE;
        std::ostringstream out;
        out << "speed="
            << (speed == B115200 ? 115200
                : speed == B9600 ? 9600
                                 : -1)
            << " csize="
            << (size == CS8   ? 8
                : size == CS7 ? 7
                              : 0)
            << " parenb=" << ((line.c_cflag & PARENB) != 0)
            << " cstopb=" << ((line.c_cflag & CSTOPB) != 0)
            << " crtscts=" << ((line.c_cflag & CRTSCTS) != 0)
            << " icanon=" << ((line.c_lflag & ICANON) != 0)
            << " echo=" << ((line.c_lflag & ECHO) != 0)
            << " opost=" << ((line.c_oflag & OPOST) != 0)
            << " ixon=" << ((line.c_iflag & IXON) != 0)
            << " icrnl=" << ((line.c_iflag & ICRNL) != 0);
        return out.str();
    }
    void Unplug() override { m_pty.Unplug(); }

private:
    PtyPair m_pty;
};

// Nice value of every thread of the process, from /proc.
std::vector<int> ThreadNiceValues() {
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
}

class PtyFixture final : public PortFixture {
public:
    PtyFixture() {
        char fileTemplate[] = "/tmp/marovel-not-a-tty-XXXXXX";
        const int file = mkstemp(fileTemplate);
        EXPECT_GE(file, 0);
        if (file >= 0) {
            close(file);
            m_regularFile = fileTemplate;
        }
    }
    ~PtyFixture() override {
        if (!m_regularFile.empty()) {
            unlink(m_regularFile.c_str());
        }
    }

    LinkDevice& Device() override { return m_device; }
    std::unique_ptr<LinkDevice> SecondDevice() override { return std::make_unique<PtyDevice>(); }
    std::unique_ptr<LinkWindow> NewWindow() override { return std::make_unique<RxWindow>(); }

    std::vector<UnopenablePort> Unopenable() override {
        return {
            {"/dev/marovel-no-such-port", LinkFailureStage::kNotFound},
            {m_regularFile, LinkFailureStage::kNotSerialPort},
            {"/tmp", LinkFailureStage::kNotSerialPort},
        };
    }

    std::vector<RefusedSettings> MoreRefusedSettings() override {
        const auto with = [](uint32_t baudRate, uint8_t byteSize, StopBits stopBits,
                             Parity parity) {
            return LinkSettings{{}, baudRate, byteSize, stopBits, parity, true, true};
        };
        return {
            {"56000 baud has no termios speed", with(56000, 8, StopBits::kOne, Parity::kNone),
             "56000 8N1"},
            {"74880 baud has no termios speed", with(74880, 8, StopBits::kOne, Parity::kNone),
             "74880 8N1"},
            {"0 baud", with(0, 8, StopBits::kOne, Parity::kNone), "0 8N1"},
            {"4 data bits", with(115200, 4, StopBits::kOne, Parity::kNone), "115200 4N1"},
            {"a pseudo-terminal keeps 8 data bits", with(115200, 7, StopBits::kOne, Parity::kNone),
             "115200 7N1"},
            {"a pseudo-terminal keeps no parity", with(115200, 8, StopBits::kOne, Parity::kEven),
             "115200 8E1"},
            {"1.5 stop bits need 5 data bits",
             with(115200, 8, StopBits::kOneAndHalf, Parity::kNone), "115200 8N1.5"},
        };
    }

    // A program that is not root meets the link's TIOCEXCL; root passes it,
    // but not the advisory lock.
    bool AnotherProgramCanOpen() override {
        int exclusive = 0;
        EXPECT_EQ(ioctl(m_device.Pty().Slave(), TIOCGEXCL, &exclusive), 0);
        const int other = open(m_device.Pty().SlavePath(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(other, 0) << std::strerror(errno);
        const bool locked = other >= 0 && flock(other, LOCK_EX | LOCK_NB) == 0;
        if (!locked) {
            EXPECT_EQ(errno, EWOULDBLOCK);
        }
        if (other >= 0) {
            close(other);
        }
        return exclusive == 0 && locked;
    }

    size_t HeldObjects() override { return static_cast<size_t>(DescriptorsBesideWatches()); }

    double ProcessCpuMs() override {
        timespec now;
        EXPECT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now), 0);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    int ThreadsBelowNormal() override {
        errno = 0;
        const int normal = getpriority(PRIO_PROCESS, 0);
        EXPECT_EQ(errno, 0);
        const std::vector<int> values = ThreadNiceValues();
        return static_cast<int>(std::count(values.begin(), values.end(), normal + 1));
    }

private:
    PtyDevice m_device;
    std::string m_regularFile;
};

std::unique_ptr<PortFixture> MakePtyFixture() {
    return std::make_unique<PtyFixture>();
}

INSTANTIATE_TEST_SUITE_P(Linux, LinkContract,
                         ::testing::Values(PortFixtureKind{"PseudoTerminal", &MakePtyFixture}),
                         PortFixtureName);

class LinuxLinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        link->Close();
        EXPECT_FALSE(link->IsOpen());
    }

    bool Open() { return link->Open(settings, pty.SlavePath()); }

    PtyPair pty;
    RxWindow window;
    LinkSettings settings = HubLinkSettings(window.Handle());
    std::vector<std::string> notices;
    const std::unique_ptr<SerialLink> link =
        MakePlatformSerialLink([this](std::string_view text) { notices.emplace_back(text); });
};

// Another program holds the port, taking the lock serial programs honour:
// the open fails without a message and holds nothing, until it lets go.
TEST_F(LinuxLinkTest, APortAnotherProgramHasLockedIsBusyUntilItLetsGo) {
    const int other = open(pty.SlavePath(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const int before = DescriptorsBesideWatches();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(Open());
        EXPECT_FALSE(link->IsOpen());
        EXPECT_EQ(DescriptorsBesideWatches(), before);
        EXPECT_EQ(link->LastFailure().stage, LinkFailureStage::kBusy);
    }
    EXPECT_TRUE(notices.empty());

    close(other);  // the lock goes with the other program
    EXPECT_TRUE(Open());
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
TEST_F(LinuxLinkTest, ThePortGetsBackTheSettingsItHadBeforeTheOpen) {
    struct Case {
        const char* what;
        Parity parity;
        bool opened;
    };
    const Case cases[] = {
        {"a link that ran and wrote", Parity::kNone, true},
        {"an open that set the line and then found it not kept", Parity::kEven, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const termios before = CookedSettings(pty.Slave());
        ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &before), 0);
        termios found;
        ASSERT_EQ(tcgetattr(pty.Slave(), &found), 0);

        LinkSettings wanted = settings;
        wanted.parity = c.parity;
        ASSERT_EQ(link->Open(wanted, pty.SlavePath()), c.opened);
        if (c.opened) {
            termios open;
            ASSERT_EQ(tcgetattr(pty.Slave(), &open), 0);
            EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B115200));
            EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u);
            EXPECT_EQ(link->Write(Bytes("RESET")), 5u);
            link->Close();
            EXPECT_EQ(pty.Receive(5, kPatience), "RESET");
        }
        termios after;
        ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
        ExpectSameSettings(after, found);
    }
}

TEST_F(LinuxLinkTest, ThePortIsSetRawWithTheGivenSpeedDataBitsAndStopBits) {
    struct Case {
        uint32_t baudRate;
        uint8_t byteSize;
        StopBits stopBits;
        bool modemLines;
        speed_t speed;
        tcflag_t size;
        bool twoStopBits;
    };
    const Case cases[] = {
        {115200, 8, StopBits::kOne, true, B115200, CS8, false},
        {9600, 8, StopBits::kTwo, true, B9600, CS8, true},
        {4000000, 8, StopBits::kOne, false, B4000000, CS8, false},  // modem lines held low
        {1200, 8, StopBits::kTwo, true, B1200, CS8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baudRate);
        const LinkSettings wanted{window.Handle(), c.baudRate,   c.byteSize,  c.stopBits,
                                  Parity::kNone,   c.modemLines, c.modemLines};
        // The port starts from settings that would mangle bytes.
        termios line;
        ASSERT_EQ(tcgetattr(pty.Slave(), &line), 0);
        line.c_iflag |= ICRNL | IXON | ISTRIP;
        line.c_oflag |= OPOST | ONLCR;
        line.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        line.c_cflag |= CRTSCTS;
        line.c_cflag &= ~CLOCAL;
        ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &line), 0);

        ASSERT_TRUE(link->Open(wanted, pty.SlavePath()));
        ASSERT_EQ(tcgetattr(pty.Slave(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSIZE, c.size);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(line.c_cflag & (PARENB | CRTSCTS), 0u);
        EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | PARMRK),
                  0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        link->Close();
    }
}

TEST_F(LinuxLinkTest, EachObjectThatCannotBeCreatedIsReportedOnce) {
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
        const std::string port = pty.SlavePath();
        notices.clear();
        ASSERT_FALSE(link->IsOpen());
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const bool opened = link->Open(wanted, port);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

        EXPECT_FALSE(opened);
        EXPECT_FALSE(link->IsOpen());
        const LinkFailure& failure = link->LastFailure();
        EXPECT_EQ(failure.stage, LinkFailureStage::kSystem);
        EXPECT_EQ(failure.error, std::errc::too_many_files_open);
        // The reason is the system's, as its error's category words it.
        EXPECT_EQ(LinkFailureText(failure, TextLanguage::kEnglish),
                  "system error: " + failure.error.message());
        EXPECT_EQ(notices, std::vector<std::string>(c.boxes, std::string(kTextEventFailed)));
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    EXPECT_TRUE(Open());
}

// The program ends with a link open and its reader blocked delivering to a
// window that no longer runs: the process still exits, and exits cleanly,
// also when the link is closed as the program ends (a static owner).
[[noreturn]] void EndTheProgramWithALinkOpen() {
    PtyPair pty;
    RxWindow window;
    static const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    if (!link->Open(HubLinkSettings(window.Handle()), pty.SlavePath())) {
        std::_Exit(2);
    }
    pty.Send("x");
    if (!window.WaitPending(kPatience)) {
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
