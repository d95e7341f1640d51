// Faults during exchanges, on the real window (offscreen), the real serial
// link and the simulated hub: the device vanishes in the middle of a Set and
// of a Read, the chosen port disappears between listing and opening, the
// chosen "port" is no serial port at all, the port refuses a write, and a
// link is closed while its reader is delivering and a new one is opened at
// once. Each must end with the exchange's own notice, the buttons enabled,
// nothing of the link left behind (descriptors, threads) and, while a link
// to a vanished device is open, an idle processor.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog/main_dialog.h"
#include "exchange/hub_timing.h"
#include "hubsim/hub_simulator.h"
#include "link/link_failure.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/forked_child.h"
#include "support/process_probe.h"
#include "support/recording_link.h"
#include "support/scratch_dir.h"
#include "support/simulated_hub.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "toolkit/window_messages.h"
#include "window_driver/event_probe.h"
#include "window_driver/scripted_user.h"

namespace marovel::test {
namespace {

using hubsim::Clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int kPatienceMs = 5000;  // for an exchange that ends within a second or two
// A process that only waits uses next to nothing; a reader spinning on a
// hung-up port uses a whole core, 1000 ms per second.
constexpr double kIdleCpuMsPerSecond = 100;

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The targets without those that refer to one of `devices`.
std::vector<std::string> Excluding(std::vector<std::string> targets,
                                   const std::vector<std::string>& devices) {
    std::erase_if(targets, [&](const std::string& target) {
        return std::any_of(devices.begin(), devices.end(), [&](const std::string& device) {
            return target == device || target == device + " (deleted)";
        });
    });
    return targets;
}

// What the process holds that a link could leak.
struct Holdings {
    std::vector<std::string> descriptors;
    std::vector<int> threads;
};

// Qt's global thread pool starts threads on first use (QImage converts the
// offscreen window's images in stripes on it) and keeps each for 30 s, with
// an event descriptor of its own; they are not the link's, so they are let
// go before every count.
void ReleaseQtPoolThreads() {
    QThreadPool::globalInstance()->waitForDone();
}

Holdings Held() {
    ReleaseQtPoolThreads();
    return {DescriptorTargets(), ThreadIds()};
}

// The application's link keeps a watch over its port's opens for its life,
// from its first open on: one fanotify group, no leak; a second would be.
constexpr const char* kLinkWatch = "anon_inode:[fanotify]";

// The process holds what it held before, apart from descriptors on the
// devices in `gone` (the master the simulated hub closed when it vanished, and
// its own slave descriptor, which now names a removed node) and the link's
// watch, and every thread started since has ended. (A thread of an earlier
// test may still have been listed, ending, when `before` was taken.)
void ExpectHoldingAsBefore(const Holdings& before, const std::vector<std::string>& gone = {}) {
    ReleaseQtPoolThreads();
    EXPECT_TRUE(WaitForThreadsAmong(before.threads, 1s))
        << ThreadIds().size() << " threads, " << before.threads.size() << " before";
    std::vector<std::string> ignored = gone;
    ignored.push_back(kLinkWatch);
    const std::vector<std::string> now = DescriptorTargets();
    EXPECT_EQ(Excluding(now, ignored), Excluding(before.descriptors, ignored));
    EXPECT_LE(std::count(now.begin(), now.end(), kLinkWatch), 1);
}

// After `port`'s device vanished mid-exchange: only the hub's own descriptor
// on it is left, as before the press, and all else is as before.
void ExpectGonePortReleased(const Holdings& before, const std::string& port) {
    EXPECT_EQ(DescriptorsOn(DescriptorTargets(), port), DescriptorsOn(before.descriptors, port));
    ExpectHoldingAsBefore(before, {port, "/dev/ptmx"});
}

// Waits until a delivery from a reader waits for the window thread. The
// channel tells only the window thread's event loop when one comes, and this
// runs on that thread, so it looks every millisecond until the deadline.
bool WaitForPendingDelivery(CrossThreadChannel& channel, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (channel.PendingCount() == 0) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

hubsim::Behaviour AlwaysConfigurable() {
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    return behaviour;
}

size_t CountFrames(const hubsim::HubState& state, hubsim::FrameKind kind) {
    return static_cast<size_t>(std::count_if(state.frames.begin(), state.frames.end(),
                                             [kind](const auto& f) { return f.kind == kind; }));
}

// Where the device's disappearance was noticed from the test's side: when,
// and how much CPU the process had used by then.
struct Vanishing {
    Clock::time_point at;
    double cpuMs;
};

// Unplugs the hub from another thread the moment it has received what
// `arrived` waits for, so that the window thread goes on exactly as it would.
std::future<Vanishing> VanishWhen(hubsim::HubSimulator& hub,
                                  std::function<bool(const hubsim::HubState&)> arrived) {
    return std::async(std::launch::async, [&hub, arrived = std::move(arrived)] {
        EXPECT_TRUE(hub.WaitUntil(arrived, milliseconds(kPatienceMs)));
        hub.Vanish();
        return Vanishing{Clock::now(), ProcessCpuMs()};
    });
}

struct Delivery {
    Clock::time_point at;
    std::string bytes;
};

struct Tick {
    uintptr_t timer;
    int ordinal;  // 1 for the first tick after the press, and so on
    Clock::time_point start;
    Clock::time_point end;
};

// In front of the real MainDialog, notes on the window thread every delivery
// and every exchange tick with how long the tick took. An exchange's ticks
// come in a fixed order (the first closes a link left open, the second opens
// the port, and so on), so a tick is known by its place after the press.
class ExchangeWatch {
public:
    explicit ExchangeWatch(MainDialog& dlg) : probe(&dlg) {
        probe.record = false;
        probe.before = [this](const test::EventProbe::Event& event) {
            if (event.kind == test::EventProbe::Kind::kHubBytes) {
                deliveries.push_back(
                    {Clock::now(), std::string(event.bytes.begin(), event.bytes.end())});
            } else if (event.kind == test::EventProbe::Kind::kTimer) {
                ++m_ordinal;
                if (beforeTick) {
                    beforeTick(event.id, m_ordinal);
                }
                // A tick runs no nested tick: every step stops its timer
                // before it shows a box.
                m_tick = Tick{event.id, m_ordinal, Clock::now(), {}};
            }
        };
        probe.after = [this](const test::EventProbe::Event& event) {
            if (event.kind == test::EventProbe::Kind::kTimer) {
                m_tick.end = Clock::now();
                ticks.push_back(m_tick);
            }
        };
    }

    // A button has started an exchange: its ticks count from 1 again.
    void Pressed() { m_ordinal = 0; }

    std::vector<Tick> TicksOf(uintptr_t timer) const {
        std::vector<Tick> found;
        std::copy_if(ticks.begin(), ticks.end(), std::back_inserter(found),
                     [&](const Tick& t) { return t.timer == timer; });
        return found;
    }
    std::vector<Tick> TicksAt(uintptr_t timer, int ordinal) const {
        std::vector<Tick> found;
        std::copy_if(ticks.begin(), ticks.end(), std::back_inserter(found),
                     [&](const Tick& t) { return t.timer == timer && t.ordinal == ordinal; });
        return found;
    }
    // The tick during which something happened at `at`.
    const Tick* TickAround(Clock::time_point at) const {
        for (const Tick& t : ticks) {
            if (t.start <= at && at <= t.end) {
                return &t;
            }
        }
        return nullptr;
    }

    test::EventProbe probe;  // what the window hands its events to
    // Runs on the window thread before each tick is handed on.
    std::function<void(uintptr_t timer, int ordinal)> beforeTick;
    std::vector<Delivery> deliveries;
    std::vector<Tick> ticks;

private:
    Tick m_tick{};
    int m_ordinal = 0;
};

// The real main window with a port list the test decides, and a user who
// answers every box after a short look.
class FaultTest : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();  // it may hand events to its sink until it is gone
        sink.reset();
        dlg.reset();
        link.Close();
    }

    void OpenWindow(std::vector<std::string> portNames) {
        ports = std::move(portNames);
        window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        dlg = std::make_unique<MainDialog>(*window, link, [this](std::vector<std::string>& names) {
            names = ports;
            return true;
        });
        sink = std::make_unique<ExchangeWatch>(*dlg);
        user.delay = milliseconds(kAnswerDelayMs);
        ASSERT_TRUE(window->Open(sink->probe));
    }

    void Press(int id) {
        auto* button = qobject_cast<QAbstractButton*>(window->Control(id));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        pressedAt = Clock::now();
        sink->Pressed();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The user opens the port list (which lists the ports afresh) and picks one.
    void PickPort(int index) {
        auto* list = qobject_cast<QComboBox*>(window->Control(IDC_PORT));
        list->showPopup();
        list->hidePopup();
        list->setCurrentIndex(index);
    }

    bool Idle() const {
        return window->IsWindowEnabled(IDC_SET) && window->IsWindowEnabled(IDC_READ) &&
               window->IsWindowEnabled(IDC_RESTORE);
    }

    // Waits until the exchange has ended after `count` boxes in all.
    bool WaitForEnd(size_t count, int timeoutMs = kPatienceMs) {
        return QTest::qWaitFor([&] { return notices.size() >= count && Idle(); }, timeoutMs);
    }

    std::vector<std::string> NoticeTexts() const {
        std::vector<std::string> texts;
        for (const test::SeenBox& n : notices) {
            texts.push_back(n.text);
        }
        return texts;
    }

    // Runs the window for the rest of the second after `from`, then returns
    // the CPU time the process used since then.
    double CpuOverTheSecondAfter(const Vanishing& from) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Clock::now() >= from.at + 1s; }, 2000));
        return ProcessCpuMs() - from.cpuMs;
    }

    static constexpr int kAnswerDelayMs = 50;
    // The window's serial link, as the program owns it, with every write the
    // window makes noted.
    const std::unique_ptr<SerialLink> platformLink = MakePlatformSerialLink();
    test::RecordingLink link{*platformLink};
    std::vector<std::string> ports;
    std::unique_ptr<QtDialogWindow> window;
    std::unique_ptr<MainDialog> dlg;
    std::unique_ptr<ExchangeWatch> sink;
    test::ScriptedUser user;
    const std::vector<test::SeenBox>& notices = user.Boxes();
    Clock::time_point pressedAt;
};

// --- The device vanishes mid-exchange -----------------------------------

TEST_F(FaultTest, DeviceVanishingRightAfterTheSetFrameEndsTheSetWithItsFailureNotice) {
    // The hub would answer "OK" 150 ms after the frame, in time for the check
    // 200 ms after it, but it is unplugged the moment the frame has arrived.
    hubsim::Behaviour behaviour = AlwaysConfigurable();
    behaviour.setShape.delay = 150ms;
    auto hub = StartHub(behaviour);
    ASSERT_NE(hub, nullptr);
    const std::string port = hub->SlavePath();
    OpenWindow({port});
    const Holdings before = Held();

    std::future<Vanishing> vanished = VanishWhen(
        *hub, [](const auto& s) { return CountFrames(s, hubsim::FrameKind::kSet) == 1; });
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(1));
    const Vanishing vanishing = vanished.get();
    const double cpuMs = CpuOverTheSecondAfter(vanishing);
    std::printf(
        "Set, device gone after the frame: notice %.0f ms after the press; CPU over the "
        "second after the device went: %.1f ms\n",
        MsBetween(pressedAt, notices[0].shownAt), cpuMs);

    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"通讯格式配置失败，请重试"});
    EXPECT_EQ(notices[0].title, "提示");
    EXPECT_TRUE(hub->State().sent.empty()) << "the hub answered before it was unplugged";
    EXPECT_LT(vanishing.at, notices[0].shownAt);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_LT(cpuMs, kIdleCpuMsPerSecond);
    ExpectGonePortReleased(before, port);

    // The device is plugged in again; the user lists the ports and picks it.
    auto back = StartHub(AlwaysConfigurable());
    ASSERT_NE(back, nullptr);
    ports = {back->SlavePath()};
    PickPort(0);
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(3));
    EXPECT_EQ(NoticeTexts(),
              (std::vector<std::string>{"通讯格式配置失败，请重试", "配置成功，是否重启设备？",
                                        "设备重启完成"}));
}

TEST_F(FaultTest, DeviceVanishingAfterTheThirdGetFailsTheReadAtItsTwentiethCheck) {
    // The hub stays silent for three GETs and would answer the fourth, but it
    // is unplugged once the third has arrived. Every later GET is refused by
    // the port; each still counts as one check without a record.
    hubsim::Behaviour behaviour = AlwaysConfigurable();
    behaviour.answerGetFrom = 4;
    auto hub = StartHub(behaviour);
    ASSERT_NE(hub, nullptr);
    const std::string port = hub->SlavePath();
    OpenWindow({port});
    const Holdings before = Held();

    std::future<Vanishing> vanished = VanishWhen(
        *hub, [](const auto& s) { return CountFrames(s, hubsim::FrameKind::kGet) == 3; });
    Press(IDC_READ);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vanished.wait_for(0s) == std::future_status::ready; },
                                kPatienceMs));
    // The link to the vanished device stays open for the rest of the exchange.
    const Vanishing vanishing = vanished.get();
    const double cpuMs = CpuOverTheSecondAfter(vanishing);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(notices.empty());
    ASSERT_TRUE(WaitForEnd(1, 15000));
    std::printf(
        "Read, device gone after the third GET: notice %.0f ms after the press; CPU over "
        "the second after the device went: %.1f ms\n",
        MsBetween(pressedAt, notices[0].shownAt), cpuMs);

    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"读取通讯格式配置失败，请重试"});
    EXPECT_EQ(CountFrames(hub->State(), hubsim::FrameKind::kGet), 3u);
    // Every GET still goes to the port, which takes the first three and
    // refuses the rest; each is checked a tick later.
    const std::vector<test::RecordingLink::Written> gets = link.WritesOf("GET");
    ASSERT_EQ(gets.size(), kMaxGetSends);
    for (size_t k = 0; k < gets.size(); ++k) {
        EXPECT_EQ(gets[k].taken, k < 3) << "GET " << k + 1;
    }
    // Close, open, then a GET and its check for each.
    EXPECT_EQ(sink->TicksOf(ID_TIMER_GET).size(), 2 + 2 * kMaxGetSends);
    EXPECT_TRUE(sink->deliveries.empty());
    EXPECT_LT(cpuMs, kIdleCpuMsPerSecond);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(link.IsOpen());
    ExpectGonePortReleased(before, port);
}

TEST_F(FaultTest, AWriteThePortRefusesShowsAsAMissingReply) {
    // Unplugged between the open and the send: the write of the SET frame
    // fails with EIO at once; the exchange goes on to its check.
    auto hub = StartHub(AlwaysConfigurable());
    ASSERT_NE(hub, nullptr);
    OpenWindow({hub->SlavePath()});
    Press(IDC_SET);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.IsOpen(); }, kPatienceMs));
    hub->Vanish();
    ASSERT_TRUE(WaitForEnd(1));

    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"通讯格式配置失败，请重试"});
    EXPECT_EQ(hub->State().bytesReceived, 0u);
    const std::vector<test::RecordingLink::Written> frames = link.writes;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), kSetFrameSize);
    EXPECT_FALSE(frames[0].taken);
    // Close, open, send, and the check that fails.
    ASSERT_EQ(sink->TicksOf(ID_TIMER_SET).size(), 4u);
    const Tick* send = sink->TickAround(frames[0].at);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->ordinal, 3);
    // A refused write returns at once; one that waited for the port would
    // hold the window for its full second.
    const double sendMs = MsBetween(send->start, send->end);
    std::printf("send tick with the write refused: %.2f ms\n", sendMs);
    EXPECT_LT(sendMs, 1000);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(link.IsOpen());
}

// --- The chosen port cannot be opened -----------------------------------

enum class Button { kSet, kRead };

int ButtonId(Button button) {
    return button == Button::kSet ? IDC_SET : IDC_READ;
}

std::string ButtonName(Button button) {
    return button == Button::kSet ? "Set" : "Read";
}

// The open-failure notice: its fixed first line, then why the port at
// `port` could not be opened, as the link words a failure of that stage.
std::string OpenFailureNotice(LinkFailureStage stage, const std::string& port) {
    LinkFailure failure;
    failure.stage = stage;
    failure.port = port;
    return "串口打开失败，请重试\n" + LinkFailureText(failure, TextLanguage::kChinese);
}

// How a listed port goes away before the exchange opens it.
struct Disappearance {
    const char* name;
    bool unplug;  // the device is unplugged: its pty goes; otherwise its link
                  // in /dev/serial/by-id style is removed and the device stays
};

class PortGoneTest : public FaultTest,
                     public ::testing::WithParamInterface<std::tuple<Disappearance, Button>> {};

TEST_P(PortGoneTest, BetweenListingAndOpeningEndsWithTheOpenFailureNotice) {
    const auto& [how, button] = GetParam();
    auto hub = StartHub(AlwaysConfigurable());
    ASSERT_NE(hub, nullptr);
    const ScratchDir dir("faults");
    const std::string byId = dir.Path() + "/usb-hub-if00-port0";
    ASSERT_EQ(symlink(hub->SlavePath().c_str(), byId.c_str()), 0) << std::strerror(errno);
    const std::string listed = how.unplug ? hub->SlavePath() : byId;
    OpenWindow({listed});
    ASSERT_EQ(window->GetLBText(IDC_PORT, window->GetCurSel(IDC_PORT)), listed);

    if (how.unplug) {
        hub->Vanish();
    } else {
        ASSERT_EQ(unlink(byId.c_str()), 0) << std::strerror(errno);
    }
    const Holdings before = Held();
    // The second attempt must behave exactly as the first.
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        Press(ButtonId(button));
        ASSERT_TRUE(WaitForEnd(attempt));
        EXPECT_EQ(notices.back().text, OpenFailureNotice(LinkFailureStage::kNotFound, listed));
        EXPECT_EQ(notices.back().title, "提示");
        EXPECT_EQ(notices.size(), attempt);
        EXPECT_FALSE(link.IsOpen());
        ExpectHoldingAsBefore(before);
    }
    EXPECT_EQ(hub->State().bytesReceived, 0u);
}

constexpr Disappearance kDisappearances[] = {
    {"Unplugged", true},
    {"ByIdLinkRemoved", false},
};

INSTANTIATE_TEST_SUITE_P(Ways, PortGoneTest,
                         ::testing::Combine(::testing::ValuesIn(kDisappearances),
                                            ::testing::Values(Button::kSet, Button::kRead)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    ButtonName(std::get<1>(info.param));
                         });

// A terminal program has the hub's port open, without a lock: the window
// refuses to share it, says who holds it, and the hub hears nothing.
TEST_F(FaultTest, APortAnotherProgramHoldsIsRefusedAndTheNoticeNamesTheHolder) {
    auto hub = StartHub(AlwaysConfigurable());
    ASSERT_NE(hub, nullptr);
    const auto holder = StartPortHolder(hub->SlavePath(), "minicom");
    ASSERT_NE(holder, nullptr);
    OpenWindow({hub->SlavePath()});

    Press(IDC_READ);
    ASSERT_TRUE(WaitForEnd(1));
    LinkFailure busy;
    busy.stage = LinkFailureStage::kBusy;
    busy.port = hub->SlavePath();
    busy.holderPid = holder->Pid();
    busy.holderName = "minicom";
    EXPECT_EQ(NoticeTexts(),
              std::vector<std::string>{"串口打开失败，请重试\n" +
                                       LinkFailureText(busy, TextLanguage::kChinese)});
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(hub->State().bytesReceived, 0u);
}

// A path in the port list that is not a serial port.
struct NotAPort {
    const char* name;
    // Makes the path inside dir; returns it.
    std::function<std::string(const std::string& dir)> make;
};

std::string FileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NotAPortTest : public FaultTest,
                     public ::testing::WithParamInterface<std::tuple<NotAPort, Button>> {};

TEST_P(NotAPortTest, IsRefusedWithTheOpenFailureNoticeAndNothingHeld) {
    const auto& [kind, button] = GetParam();
    const ScratchDir dir("faults");
    const std::string path = kind.make(dir.Path());
    ASSERT_FALSE(path.empty());
    struct stat original;
    ASSERT_EQ(stat(path.c_str(), &original), 0) << std::strerror(errno);
    const std::string content = S_ISREG(original.st_mode) ? FileContent(path) : std::string();
    OpenWindow({path});
    const Holdings before = Held();

    Press(ButtonId(button));
    ASSERT_TRUE(WaitForEnd(1));
    // One notice, and no message box of the link's own either.
    EXPECT_EQ(NoticeTexts(),
              std::vector<std::string>{OpenFailureNotice(LinkFailureStage::kNotSerialPort, path)});
    EXPECT_FALSE(link.IsOpen());
    ExpectHoldingAsBefore(before);
    // Nothing was written to it.
    if (S_ISREG(original.st_mode)) {
        EXPECT_EQ(FileContent(path), content);
    }
    if (S_ISFIFO(original.st_mode)) {
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0);
        close(reader);
    }
}

const NotAPort kNotAPorts[] = {
    {"DevNull", [](const std::string&) { return std::string("/dev/null"); }},
    {"RegularFile",
     [](const std::string& dir) {
         const std::string path = dir + "/ttyS0";
         std::ofstream(path) << "not a serial port\n";
         return path;
     }},
    {"Directory",
     [](const std::string& dir) {
         const std::string path = dir + "/ttyUSB0";
         return mkdir(path.c_str(), 0700) == 0 ? path : std::string();
     }},
    {"Fifo",
     [](const std::string& dir) {
         const std::string path = dir + "/ttyACM0";
         return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
     }},
};

INSTANTIATE_TEST_SUITE_P(Paths, NotAPortTest,
                         ::testing::Combine(::testing::ValuesIn(kNotAPorts),
                                            ::testing::Values(Button::kSet, Button::kRead)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    ButtonName(std::get<1>(info.param));
                         });

// --- A close while a delivery is pending, and a new link at once ---------

// Reads what waits at the pty slave at path, up to `count` bytes. The master's
// write returns before the kernel hands the bytes on to the slave's queue, so
// this waits for them (bounded) instead of sampling the queue once.
std::string ReadWaitingAt(const std::string& path, size_t count, std::chrono::milliseconds bound) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    if (fd < 0) {
        return {};
    }
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buf[64];
        const ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            ADD_FAILURE() << "read " << path << ": " << std::strerror(errno);
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

TEST_F(FaultTest, ALinkClosedWhileDeliveringLeavesItsReaderAwayFromTheNextLink) {
    // Hub A is left with an open link (restart declined). The user picks hub
    // B and presses Set. Just before the exchange's first tick, A sends a few
    // bytes and the test holds that tick until A's reader waits with them for
    // the window thread: the tick then closes A's link with a delivery
    // pending, which holds the close for its 500 ms bound, and the next tick
    // opens B at once.
    auto hubA = StartHub(AlwaysConfigurable());
    auto hubB = StartHub(AlwaysConfigurable());
    ASSERT_NE(hubA, nullptr);
    ASSERT_NE(hubB, nullptr);
    const std::string portA = hubA->SlavePath();
    const std::string portB = hubB->SlavePath();
    OpenWindow({portA, portB});
    const Holdings before = Held();

    user.answerYes = false;
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(1));
    ASSERT_TRUE(link.IsOpen());
    ASSERT_EQ(sink->deliveries.size(), 1u);  // A's "OK"

    bool pendingAtClose = false;
    // The exchange's first tick closes the link left open.
    sink->beforeTick = [&](uintptr_t timer, int ordinal) {
        if (timer == ID_TIMER_SET && ordinal == 1) {
            EXPECT_TRUE(hubA->Write("stale"));
            pendingAtClose = WaitForPendingDelivery(*window->Channel(), 2s);
        }
    };
    qobject_cast<QComboBox*>(window->Control(IDC_PORT))->setCurrentIndex(1);
    Press(IDC_SET);
    ASSERT_TRUE(WaitForEnd(2));
    ASSERT_TRUE(pendingAtClose);
    const std::vector<Tick> closes = sink->TicksAt(ID_TIMER_SET, 1);
    ASSERT_EQ(closes.size(), 2u);
    const Tick& close = closes[1];
    const double closeMs = MsBetween(close.start, close.end);
    std::printf("first tick closing a link with a delivery pending: %.1f ms\n", closeMs);
    EXPECT_GE(closeMs, 499);

    // The pending block arrives once the close has returned, and then B's
    // answer through B's own reader, each once.
    ASSERT_EQ(sink->deliveries.size(), 3u);
    EXPECT_EQ(sink->deliveries[1].bytes, "stale");
    EXPECT_GT(sink->deliveries[1].at, close.end);
    EXPECT_EQ(sink->deliveries[2].bytes, "OK");
    const hubsim::HubState a = hubA->State();
    const hubsim::HubState b = hubB->State();
    ASSERT_EQ(a.frames.size(), 1u);  // the first exchange's frame only
    EXPECT_EQ(a.frames[0].kind, hubsim::FrameKind::kSet);
    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_EQ(b.frames[0].kind, hubsim::FrameKind::kSet);
    // The pending block counts toward the new exchange's reply, so B's "OK"
    // does not stand alone and the check fails.
    EXPECT_EQ(NoticeTexts(),
              (std::vector<std::string>{"配置成功，是否重启设备？", "通讯格式配置失败，请重试"}));
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(link.IsOpen());

    // Both readers have ended and nothing of either link is left; what A
    // sends now waits in its port, unread until this test reads it.
    ExpectHoldingAsBefore(before);
    ASSERT_TRUE(hubA->Write("after close"));
    ASSERT_TRUE(hubA->WaitUntil([](const auto& s) { return s.outputPending == 0; }, 2s));
    EXPECT_EQ(ReadWaitingAt(portA, 11, 2s), "after close");
    EXPECT_EQ(sink->deliveries.size(), 3u);
}

}  // namespace
}  // namespace marovel::test
