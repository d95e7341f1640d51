// Schedule fidelity: how closely the Set and Read exchanges keep their times.
//
// The real main window (offscreen) with MainDialog is driven through its own
// buttons over the real serial link to the simulated hub. Every send and
// every notice is timed from the button press and compared with when it is
// due: the Set frame at 600 ms and its check (restart question or failure
// notice) at 800 ms; after the question is answered, "RESET" 100 ms and the
// restart notice 200 ms later; the k-th "GET" at 400k + 200 ms (400 ms apart),
// the read success notice 200 ms after the GET that was answered (1000 ms
// when the first one is) and the read failure notice at 8400 ms. A send's
// time is when the simulated hub had the whole frame; a notice's time is when
// its box was shown and its modal loop ran. A few exchanges meet a silent
// device and a few Reads are answered only from the fifth GET, so that the
// GET spacing and the read failure are measured as well; the run takes about
// 80 s.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dialog/exchange_notices.h"
#include "exchange/hub_timing.h"
#include "hubsim/hub_simulator.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "toolkit/window_messages.h"
#include "window_driver/event_probe.h"
#include "window_driver/scripted_user.h"
#include "window_harness.h"

namespace marovel::bench {
namespace {

using std::chrono::milliseconds;

constexpr int kPairs = 20;  // each pair: one Set, then one Read
constexpr int kAnswerFromGet = 5;
// The user's reaction: the restart question is answered, and every notice
// dismissed, this long after it is shown.
constexpr milliseconds kAnswerDelay{100};
constexpr milliseconds kDismissDelay{50};
constexpr milliseconds kBetweenExchanges{100};
constexpr milliseconds kExchangeTimeout{15000};

enum class Device { kAnswers, kSilent, kAnswersFromFifthGet };

// Which pairs meet another device than one that answers at once.
Device SetDevice(int pair) {
    return pair == 6 || pair == 13 ? Device::kSilent : Device::kAnswers;
}
Device ReadDevice(int pair) {
    if (pair == 5 || pair == 12 || pair == 19) {
        return Device::kSilent;
    }
    if (pair == 3 || pair == 10 || pair == 17) {
        return Device::kAnswersFromFifthGet;
    }
    return Device::kAnswers;
}

struct Event {
    std::string what;
    int exchange;  // counted from 1, Sets and Reads together
    double deviationMs;
    double afterTickMs;
};

struct Deviations {
    std::vector<double> signedMs;
    bool send = false;
};

// The last tick at or before `at`; `at` itself when there is none.
Clock::time_point TickBefore(const std::vector<Clock::time_point>& ticks, Clock::time_point at) {
    Clock::time_point found = at;
    for (const Clock::time_point tick : ticks) {
        if (tick <= at) {
            found = tick;
        }
    }
    return found;
}

class Bench {
public:
    explicit Bench(hubsim::HubSimulator& hub)
        : m_hub(hub), m_dlg(m_window, *m_link, OnlyPort(hub.SlavePath())), m_probe(&m_dlg) {
        // The time of every timer tick, noted before the step runs, tells how
        // much of a deviation is the tick's own lateness and how much the
        // step's work after it.
        m_probe.record = false;
        m_probe.before = [this](const test::EventProbe::Event& event) {
            if (event.kind == test::EventProbe::Kind::kTimer) {
                m_ticks.push_back(Clock::now());
            }
        };
    }

    bool Open() {
        // The user answers the restart question with Yes and dismisses every
        // notice, after a short look.
        m_user.questionDelay = kAnswerDelay;
        m_user.delay = kDismissDelay;
        m_user.onBox = [this](QMessageBox&, const test::SeenBox&) {
            m_wait.Poke();
            return true;
        };
        m_user.onAnswer = [this](const test::SeenBox& seen) {
            if (seen.question) {
                m_answeredAt = Clock::now();
            }
        };
        if (!m_window.Open(m_probe)) {
            return false;
        }
        m_restore = qobject_cast<QAbstractButton*>(m_window.Control(IDC_RESTORE));
        m_restore->installEventFilter(&m_watch);
        return true;
    }

    ~Bench() {
        if (m_restore != nullptr) {
            m_restore->removeEventFilter(&m_watch);
        }
    }

    // Runs one exchange and records its deviations; false when it did not go
    // as the device's behaviour makes it go.
    bool Run(int button, Device device) {
        hubsim::Behaviour behaviour;
        behaviour.alwaysConfigurable = true;
        if (device == Device::kSilent) {
            behaviour.setReply.reset();
            behaviour.answerGet = false;
        } else if (device == Device::kAnswersFromFifthGet) {
            behaviour.answerGetFrom = kAnswerFromGet;
        }
        m_hub.SetBehaviour(behaviour);
        const size_t framesBefore = m_hub.Frames().size();
        m_user.ForgetBoxes();
        m_answeredAt = {};
        m_ticks.clear();
        const bool set = button == IDC_SET;
        const size_t noticeCount = set && device == Device::kAnswers ? 2 : 1;

        m_wait.For(kBetweenExchanges);
        auto* pressed = qobject_cast<QAbstractButton*>(m_window.Control(button));
        m_pressedAt = Clock::now();
        pressed->click();
        const bool ended = m_wait.Until([&] { return m_notices.size() >= noticeCount && Idle(); },
                                        kExchangeTimeout);
        if (!ended) {
            std::fprintf(stderr, "schedule_fidelity: the exchange did not end in time\n");
            return false;
        }
        std::vector<hubsim::ReceivedFrame> frames = m_hub.Frames();
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(framesBefore));
        if (!(set ? RecordSet(device, frames) : RecordRead(device, frames))) {
            return false;
        }
        RecordBreakdown(frames);
        return true;
    }

    bool Report() const {
        std::vector<double> all;
        std::vector<double> sends;
        std::vector<double> notices;
        std::printf("%-44s %5s %9s %9s %9s %9s\n", "deviation from the due time (ms)", "n",
                    "median", "|median|", "min", "max|dev|");
        for (const auto& [what, deviations] : m_deviations) {
            std::vector<double> absolute;
            for (double d : deviations.signedMs) {
                absolute.push_back(std::abs(d));
            }
            std::printf("%-44s %5zu %+9.2f %9.2f %+9.2f %9.2f\n", what.c_str(),
                        deviations.signedMs.size(), Median(deviations.signedMs), Median(absolute),
                        Minimum(deviations.signedMs), Maximum(absolute));
            all.insert(all.end(), absolute.begin(), absolute.end());
            (deviations.send ? sends : notices)
                .insert((deviations.send ? sends : notices).end(), absolute.begin(),
                        absolute.end());
        }
        std::printf("\n%-44s %5zu %9s %9.2f %9s %9.2f\n", "all sends", sends.size(), "",
                    Median(sends), "", Maximum(sends));
        std::printf("%-44s %5zu %9s %9.2f %9s %9.2f\n", "all notices", notices.size(), "",
                    Median(notices), "", Maximum(notices));
        std::printf("GET spacing within a Read: %zu intervals, %.2f to %.2f ms (due 400 ms)\n",
                    m_getSpacing.size(), Minimum(m_getSpacing), Maximum(m_getSpacing));
        std::printf("\nwhere it comes from (ms)                      median       max\n");
        std::printf("  tick lateness (window timer)            %9.2f %9.2f\n", Median(m_tickLate),
                    Maximum(m_tickLate));
        std::printf("  tick -> frame complete at the hub       %9.2f %9.2f\n",
                    Median(m_sendAfterTick), Maximum(m_sendAfterTick));
        std::printf("  tick -> box shown (ending + box built)  %9.2f %9.2f\n",
                    Median(m_boxAfterTick), Maximum(m_boxAfterTick));
        std::vector<Event> worstFirst = m_events;
        std::sort(worstFirst.begin(), worstFirst.end(), [](const Event& a, const Event& b) {
            return std::abs(a.deviationMs) > std::abs(b.deviationMs);
        });
        std::printf("\nlargest deviations (ms):\n");
        for (size_t i = 0; i < std::min<size_t>(5, worstFirst.size()); ++i) {
            const Event& event = worstFirst[i];
            std::printf("  %+7.2f  %-38s exchange %2d: tick late %+6.2f, after the tick %6.2f\n",
                        event.deviationMs, event.what.c_str(), event.exchange,
                        event.deviationMs - event.afterTickMs, event.afterTickMs);
        }
        const double median = Median(all);
        const double worst = Maximum(all);
        std::printf(
            "\nRESULT schedule_fidelity: %zu sends and notices in %d Set and %d Read "
            "exchanges; deviation median %.2f ms (target within 2 ms: %s), p99 %.2f ms, "
            "maximum %.2f ms (target within 10 ms: %s)\n",
            all.size(), m_sets, m_reads, median, median <= 2 ? "met" : "MISSED",
            Percentile(all, 99), worst, worst <= 10 ? "met" : "MISSED");
        return !all.empty();
    }

private:
    bool Idle() const {
        return m_window.IsWindowEnabled(IDC_SET) && m_window.IsWindowEnabled(IDC_READ) &&
               m_window.IsWindowEnabled(IDC_RESTORE);
    }

    void Add(const std::string& what, bool send, Clock::time_point at, double dueMs,
             Clock::time_point from) {
        Deviations& deviations = m_deviations[what];
        deviations.send = send;
        const double deviation = MsBetween(from, at) - dueMs;
        deviations.signedMs.push_back(deviation);
        // Every send and notice is due exactly at a tick, so what the tick
        // was late by and what came after it add up to the deviation.
        m_events.push_back(
            {what, m_sets + m_reads, deviation, MsBetween(TickBefore(m_ticks, at), at)});
    }

    static bool OnlyKind(const std::vector<hubsim::ReceivedFrame>& frames, size_t count,
                         hubsim::FrameKind kind) {
        if (frames.size() != count) {
            return false;
        }
        for (const auto& frame : frames) {
            if (frame.kind != kind) {
                return false;
            }
        }
        return true;
    }

    bool RecordSet(Device device, const std::vector<hubsim::ReceivedFrame>& frames) {
        ++m_sets;
        if (device == Device::kSilent) {
            if (!OnlyKind(frames, 1, hubsim::FrameKind::kSet) || m_notices.size() != 1 ||
                m_notices[0].text != kTextSetFailed) {
                return Unexpected("Set, silent device", frames);
            }
            Add("Set: frame sent (600)", true, frames[0].time, 600, m_pressedAt);
            Add("Set: check notice (800)", false, m_notices[0].shownAt, 800, m_pressedAt);
            return true;
        }
        if (frames.size() != 2 || frames[0].kind != hubsim::FrameKind::kSet ||
            frames[1].kind != hubsim::FrameKind::kReset || m_notices.size() != 2 ||
            m_notices[0].text != kTextRestartQuestion || m_notices[1].text != kTextRestartDone) {
            return Unexpected("Set, answering device", frames);
        }
        Add("Set: frame sent (600)", true, frames[0].time, 600, m_pressedAt);
        Add("Set: check notice (800)", false, m_notices[0].shownAt, 800, m_pressedAt);
        Add("Set: RESET sent (answer + 100)", true, frames[1].time, 100, m_answeredAt);
        Add("Set: restart notice (answer + 200)", false, m_notices[1].shownAt, 200, m_answeredAt);
        return true;
    }

    bool RecordRead(Device device, const std::vector<hubsim::ReceivedFrame>& frames) {
        ++m_reads;
        const size_t gets = device == Device::kSilent                ? kMaxGetSends
                            : device == Device::kAnswersFromFifthGet ? kAnswerFromGet
                                                                     : 1;
        const char* text = device == Device::kSilent ? kTextReadFailed : kTextReadDone;
        if (!OnlyKind(frames, gets, hubsim::FrameKind::kGet) || m_notices.size() != 1 ||
            m_notices[0].text != text) {
            return Unexpected("Read", frames);
        }
        for (size_t k = 1; k <= gets; ++k) {
            Add(k == 1 ? "Read: first GET sent (600)" : "Read: later GET sent (400k + 200)", true,
                frames[k - 1].time, 400.0 * static_cast<double>(k) + 200, m_pressedAt);
            if (k > 1) {
                m_getSpacing.push_back(MsBetween(frames[k - 2].time, frames[k - 1].time));
            }
        }
        if (device == Device::kSilent) {
            Add("Read: failure notice (8400)", false, m_notices[0].shownAt, 8400, m_pressedAt);
        } else {
            Add("Read: success notice (1000 or 2600)", false, m_notices[0].shownAt,
                400.0 * static_cast<double>(gets) + 600, m_pressedAt);
        }
        return true;
    }

    // Splits each deviation into the lateness of the tick that caused it and
    // the work after the tick. Ticks are due every 200 ms from the press, and
    // every 100 ms from the answer to the restart question.
    void RecordBreakdown(const std::vector<hubsim::ReceivedFrame>& frames) {
        const std::vector<Clock::time_point>& ticks = m_ticks;
        const bool answered = m_answeredAt != Clock::time_point{};
        int beforeAnswer = 0;
        int afterAnswer = 0;
        for (const Clock::time_point tick : ticks) {
            if (answered && tick > m_answeredAt) {
                m_tickLate.push_back(MsBetween(m_answeredAt, tick) - 100.0 * ++afterAnswer);
            } else {
                m_tickLate.push_back(MsBetween(m_pressedAt, tick) - 200.0 * ++beforeAnswer);
            }
        }
        for (const auto& frame : frames) {
            m_sendAfterTick.push_back(MsBetween(TickBefore(ticks, frame.time), frame.time));
        }
        for (const auto& notice : m_notices) {
            m_boxAfterTick.push_back(MsBetween(TickBefore(ticks, notice.shownAt), notice.shownAt));
        }
    }

    bool Unexpected(const char* what, const std::vector<hubsim::ReceivedFrame>& frames) const {
        std::fprintf(stderr, "schedule_fidelity: %s went otherwise: %zu frames (", what,
                     frames.size());
        for (const auto& frame : frames) {
            std::fprintf(stderr, " %s", std::string(hubsim::FrameKindName(frame.kind)).c_str());
        }
        std::fprintf(stderr, " ), %zu notices (", m_notices.size());
        for (const auto& notice : m_notices) {
            std::fprintf(stderr, " %s", notice.text.c_str());
        }
        std::fprintf(stderr, " )\n");
        return false;
    }

    hubsim::HubSimulator& m_hub;
    // The window's serial link, as the program owns it.
    const std::unique_ptr<SerialLink> m_link = MakePlatformSerialLink();
    QtDialogWindow m_window{IDD_MAIN_DIALOG};
    MainDialog m_dlg;
    test::EventProbe m_probe;
    std::vector<Clock::time_point> m_ticks;
    EventWait m_wait;
    EnableWatch m_watch{m_wait};
    QAbstractButton* m_restore = nullptr;

    Clock::time_point m_pressedAt;
    Clock::time_point m_answeredAt;
    test::ScriptedUser m_user;
    const std::vector<test::SeenBox>& m_notices = m_user.Boxes();
    std::map<std::string, Deviations> m_deviations;
    std::vector<Event> m_events;
    std::vector<double> m_getSpacing;
    std::vector<double> m_tickLate;
    std::vector<double> m_sendAfterTick;
    std::vector<double> m_boxAfterTick;
    int m_sets = 0;
    int m_reads = 0;
};

int Run(int argc, char** argv) {
    UseOffscreenUnlessSet();
    QuietKnownQtWarnings();
    QApplication app(argc, argv);
    PrepareQtApplication();
    PrintHeader("Schedule fidelity: 20 Set and 20 Read exchanges",
                "real QtDialogWindow + MainDialog (offscreen) pressed through its buttons, real "
                "serial link on a pseudo-terminal, simulated hub. Sends: when the hub had the "
                "whole frame; notices: when the box was shown. Due times from the press (from "
                "the answer for RESET and the restart notice). Set: 18 answered with Yes, 2 "
                "silent. Read: 14 answered at the first GET, 3 from the fifth, 3 silent.");
    std::string error;
    const auto hub = hubsim::HubSimulator::Start({}, &error);
    if (!hub) {
        std::fprintf(stderr, "schedule_fidelity: cannot start the simulated hub: %s\n",
                     error.c_str());
        return 1;
    }
    Bench bench(*hub);
    if (!bench.Open()) {
        std::fprintf(stderr, "schedule_fidelity: cannot open the main window\n");
        return 1;
    }
    for (int pair = 0; pair < kPairs; ++pair) {
        if (!bench.Run(IDC_SET, SetDevice(pair)) || !bench.Run(IDC_READ, ReadDevice(pair))) {
            return 1;
        }
    }
    if (!bench.Report()) {
        return 1;
    }
    PrintFooter("schedule_fidelity", argc, argv, QtPlatformEnvironment().c_str());
    return 0;
}

}  // namespace
}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Run(argc, argv);
}
