// Soak: 1000 consecutive Set and Read exchanges, some of them failing,
// through the real serial link and its reader thread against the simulated
// hub. Descriptors, threads and resident memory after the last exchange must
// be what they were after the first ten; the figures are printed.
//
// Time runs on the window model's virtual clock, so the exchanges take real
// time only for their bytes: after each tick the soak waits, in real time,
// until the hub has received whatever that tick sent, has written its whole
// answer, and the window has been handed every byte of it, and only then lets
// the clock move on to the next tick. Each exchange thus runs its steps in
// the order and with the replies it would have at the real 200 ms pace, while
// a thousand of them take seconds instead of an hour. Every exchange gets a
// freshly started hub (its log of frames would otherwise grow with the soak)
// and the user picks its port from a list filled afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dialog/exchange_notices.h"
#include "dialog/main_dialog.h"
#include "exchange/hub_timing.h"
#include "hubsim/hub_simulator.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/model_window.h"
#include "support/process_probe.h"
#include "support/recording_link.h"
#include "toolkit/window_messages.h"
#include "window_driver/event_probe.h"

namespace marovel::test {
namespace {

using hubsim::Clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int kExchanges = 1000;
constexpr int kBaselineAfter = 10;
constexpr int64_t kClockStepMs = 100;  // every timer period is a multiple of it
constexpr int kMaxStepsPerExchange = 200;
constexpr milliseconds kPatience{5000};  // for bytes to cross a pseudo-terminal
// Resident memory may move by a few pages as the allocator settles.
constexpr long kResidentToleranceKiB = 256;
// Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB,
// and ThreadSanitizer keeps a record of every thread it has seen (two per
// exchange here), so resident memory grows there whatever the program does;
// LeakSanitizer at exit and the descriptor and thread counts still find
// what leaks in those builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentComparable = false;
#else
constexpr bool kResidentComparable = true;
#endif

// The window model, keeping only the first line of each box of the current
// exchange (an open failure's second line names the port, which changes from
// hub to hub): the model's own record of every box would grow with the soak.
class SoakWindow : public ModelWindow {
public:
    SoakWindow() : ModelWindow(IDD_MAIN_DIALOG) {}

    int ShowMessageBox(std::string_view text, std::string_view, unsigned type) override {
        boxes.emplace_back(text.substr(0, text.find('\n')));
        RunUntil(Now());  // a box runs the window's events, as a modal loop does
        return type == MB_YESNO ? answer : IDOK;
    }

    std::vector<std::string> boxes;
    int answer = IDYES;
};

struct Scenario {
    const char* name;
    int button;  // IDC_SET or IDC_READ
    hubsim::Behaviour behaviour;
    bool portGone;  // the device is unplugged after the list was filled
    int answer;     // to the restart question
    std::vector<std::string> boxes;
    size_t frames;      // what the hub receives
    bool linkLeftOpen;  // after a declined restart
};

hubsim::Behaviour Hub(void (*change)(hubsim::Behaviour&) = nullptr) {
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;  // the soak runs far longer than the 3 s window
    if (change != nullptr) {
        change(behaviour);
    }
    return behaviour;
}

// Cycled in order. The figures are taken after exchanges 10 and 1000, both
// the last row: a full Set that ends with the link closed.
const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {
        {"Read, port gone", IDC_READ, Hub(), true, IDYES, {kTextOpenFailed}, 0, false},
        {"Read, answered at once", IDC_READ, Hub(), false, IDYES, {kTextReadDone}, 1, false},
        {"Set, device silent",
         IDC_SET,
         Hub([](auto& b) { b.setReply.reset(); }),
         false,
         IDYES,
         {kTextSetFailed},
         1,
         false},
        {"Read, answered from the 4th GET",
         IDC_READ,
         Hub([](auto& b) { b.answerGetFrom = 4; }),
         false,
         IDYES,
         {kTextReadDone},
         4,
         false},
        {"Set, restart declined", IDC_SET, Hub(), false, IDNO, {kTextRestartQuestion}, 1, true},
        {"Read, device silent",
         IDC_READ,
         Hub([](auto& b) { b.answerGet = false; }),
         false,
         IDYES,
         {kTextReadFailed},
         kMaxGetSends,
         false},
        {"Set, port gone", IDC_SET, Hub(), true, IDYES, {kTextOpenFailed}, 0, false},
        {"Set, wrong answer",
         IDC_SET,
         Hub([](auto& b) { b.setReply = hubsim::ToBytes("NO"); }),
         false,
         IDYES,
         {kTextSetFailed},
         1,
         false},
        {"Read, record in two pieces",
         IDC_READ,
         Hub([](auto& b) {
             b.getShape.pieces = {60, 44};
         }),
         false,
         IDYES,
         {kTextReadDone},
         1,
         false},
        {"Set, restart accepted",
         IDC_SET,
         Hub(),
         false,
         IDYES,
         {kTextRestartQuestion, kTextRestartDone},
         2,
         false},
    };
    return scenarios;
}

struct Figures {
    std::vector<std::string> descriptors;
    int threads;
    long residentKiB;
};

// Taken once every thread started since `threadsBefore` were listed has
// ended: the exchange's reader and hub are joined, but the kernel may list
// a joined thread for a moment longer.
Figures Measure(const std::vector<int>& threadsBefore) {
    EXPECT_TRUE(WaitForThreadsAmong(threadsBefore, 1s)) << "a thread of the exchange is left";
    return {DescriptorTargets(), ThreadCount(), ResidentKiB()};
}

void Print(const char* when, const Figures& f) {
    std::printf("%-22s %3zu descriptors, %2d threads, %7ld KiB resident\n", when,
                f.descriptors.size(), f.threads, f.residentKiB);
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = std::make_unique<MainDialog>(window, link, [this](std::vector<std::string>& names) {
            names = {port};
            return true;
        });
        // In front of the real MainDialog: counts the bytes delivered to it.
        sink = std::make_unique<EventProbe>(dlg.get());
        sink->record = false;
        sink->before = [this](const EventProbe::Event& event) {
            if (event.kind == EventProbe::Kind::kHubBytes) {
                delivered += event.bytes.size();
            }
        };
        window.Open(*sink);
    }

    void TearDown() override {
        window.Destroy();
        link.Close();
    }

    bool Idle(int button) const {
        const uintptr_t timer = button == IDC_SET ? ID_TIMER_SET : ID_TIMER_GET;
        return window.IsWindowEnabled(IDC_SET) && window.IsWindowEnabled(IDC_READ) &&
               window.IsWindowEnabled(IDC_RESTORE) && window.TimerPeriod(timer) == 0;
    }

    // Runs one exchange to its end; an empty string when it went as the
    // scenario says, otherwise what went wrong.
    std::string RunExchange(const Scenario& s) {
        std::string error;
        auto hub = hubsim::HubSimulator::Start(s.behaviour, &error);
        if (hub == nullptr) {
            return "the hub does not start: " + error;
        }
        port = hub->SlavePath();
        window.DropDown(IDC_PORT);
        window.SetCurSel(IDC_PORT, 0);
        if (s.portGone) {
            hub->Vanish();
        }
        window.boxes.clear();
        window.answer = s.answer;
        delivered = 0;
        link.writes.clear();

        window.Click(s.button);
        for (int step = 0; !Idle(s.button); ++step) {
            if (step == kMaxStepsPerExchange) {
                return "the exchange does not end";
            }
            window.Advance(kClockStepMs);
            const uint64_t sent = link.BytesTaken();  // the frames of the ticks so far
            if (s.portGone) {
                continue;
            }
            // The tick's bytes have reached the hub, its answer has gone out
            // whole, and the window has been handed all of it.
            if (!hub->WaitUntil(
                    [&](const hubsim::HubState& h) {
                        return h.bytesReceived == sent && h.outputPending == 0;
                    },
                    kPatience)) {
                return "the hub did not get the bytes of clock step " + std::to_string(step);
            }
            const uint64_t answered = hub->State().bytesSent;
            if (!window.PumpSends(kPatience, [&] { return delivered == answered; })) {
                return "the window did not get the answer to clock step " + std::to_string(step);
            }
        }
        if (window.boxes != s.boxes) {
            std::string shown;
            for (const std::string& box : window.boxes) {
                shown += " \"" + box + "\"";
            }
            return "boxes shown:" + shown;
        }
        if (hub->Frames().size() != s.frames) {
            return std::to_string(hub->Frames().size()) + " frames reached the hub";
        }
        if (link.IsOpen() != s.linkLeftOpen) {
            return "the link is " + std::string(link.IsOpen() ? "open" : "closed");
        }
        return {};
    }

    // The window's serial link, as the program owns it, with every frame
    // written noted (cleared for each exchange, so the record does not grow
    // with the soak).
    const std::unique_ptr<SerialLink> platformLink = MakePlatformSerialLink();
    RecordingLink link{*platformLink};
    SoakWindow window;
    std::unique_ptr<MainDialog> dlg;
    std::unique_ptr<EventProbe> sink;
    uint64_t delivered = 0;
    std::string port;
};

TEST_F(Soak, AThousandExchangesLeaveDescriptorsThreadsAndMemoryAsAfterTheFirstTen) {
    const std::vector<Scenario>& scenarios = Scenarios();
    static_assert(kBaselineAfter % 10 == 0 && kExchanges % 10 == 0);
    ASSERT_EQ(scenarios.size(), 10u);
    Figures baseline{};
    Figures end{};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
        const Scenario& s = scenarios[static_cast<size_t>(i) % scenarios.size()];
        const std::vector<int> threadsBefore = ThreadIds();
        const std::string problem = RunExchange(s);
        ASSERT_EQ(problem, "") << "exchange " << i + 1 << " (" << s.name << ")";
        if (i + 1 == kBaselineAfter) {
            baseline = Measure(threadsBefore);
            Print("after 10 exchanges:", baseline);
        } else if (i + 1 == kExchanges) {
            end = Measure(threadsBefore);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Print("after 1000 exchanges:", end);
    std::printf("%d exchanges in %.1f s of real time, %.0f s on the window's clock\n", kExchanges,
                seconds, static_cast<double>(window.Now()) / 1000);

    EXPECT_EQ(end.descriptors, baseline.descriptors);
    EXPECT_EQ(end.threads, baseline.threads);
    if (kResidentComparable) {
        EXPECT_LE(end.residentKiB, baseline.residentKiB + kResidentToleranceKiB);
    } else {
        std::printf("resident memory not compared in a sanitizer build\n");
    }
}

}  // namespace
}  // namespace marovel::test
