// A guided run of Marovel for a machine without a hub (and without a screen):
// the real main window on the real serial link, talking to the simulated hub
// on a pseudo-terminal. It presses Read, then Set, answering each box as a
// user would, saves a picture of the window and of every box, prints what
// happened with its time, and exits 0 when every step ended as it should.
//
//   marovel-demo [--out DIR]     pictures go to DIR (default: demo)
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "hubsim/hub_simulator.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/scripted_user.h"

namespace marovel {
namespace {

using hubsim::Clock;

class Demo {
public:
    explicit Demo(QString outDir) : m_outDir(std::move(outDir)) {}

    int Run() {
        if (!QDir().mkpath(m_outDir)) {
            std::fprintf(stderr, "demo: cannot create %s\n", qPrintable(m_outDir));
            return 1;
        }
        std::string error;
        hubsim::Behaviour behaviour;  // the real hub: configurable for 3 s after power-up
        // What the hub receives is read from its log at the end (PrintFrames).
        m_hub = hubsim::HubSimulator::Start(behaviour, &error);
        if (m_hub == nullptr) {
            std::fprintf(stderr, "demo: cannot start the simulated hub: %s\n", error.c_str());
            return 1;
        }
        HubConfigRecord config = hubsim::FactoryRecord();
        config.hub.baudIndex = 9;        // 115200
        config.port1.baudIndex = 4;      // 19200
        config.port1.parityIndex = 1;    // Even
        config.port2.dataBitsIndex = 1;  // 9 data bits
        Put16(config.forwardInterval, 50);
        Put16(config.multiMaster, 1);
        Put16(config.slaveTimeout, 500);
        m_hub->SetConfig(config);
        Say("simulated hub on %s holds: %s", m_hub->SlavePath().c_str(),
            hubsim::DescribeRecord(config).c_str());

        m_window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        const std::string hubPort = m_hub->SlavePath();
        // As `marovel --port PATH` has it: the system's ports, then the
        // simulator's, which is selected as the window opens.
        m_dlg = std::make_unique<MainDialog>(
            *m_window, *m_link, WithExtraPorts(SystemPortListSource(), {hubPort}), hubPort);
        // A user takes a moment to read each box before answering it.
        m_user.delay = std::chrono::milliseconds(400);
        m_user.onBox = [this](QMessageBox& box, const test::SeenBox& seen) {
            OnBox(box, seen);
            return true;
        };
        m_user.onAnswer = [this](const test::SeenBox& seen) {
            Say("answer %s", seen.question ? "是 (Yes)" : "确定 (OK)");
        };
        if (!m_window->Open(*m_dlg)) {
            std::fprintf(stderr, "demo: cannot create the main window\n");
            return 1;
        }
        m_t0 = Clock::now();
        QTimer::singleShot(300, [this] { StartRead(); });
        QApplication::exec();

        m_dlg.reset();
        m_window.reset();
        m_link->Close();
        PrintFrames();
        Say("%s", m_failed ? "demo FAILED" : "demo finished: every step ended as it should");
        return m_failed ? 1 : 0;
    }

private:
    void StartRead() {
        Save(m_window->Dialog(), "main-window", "the window as it opens (factory values)");
        m_hub->PowerCycle();
        Say("hub powered up: it takes configuration for 3 s");
        Press(IDC_READ, "读取 (Read)");
        m_expected = {"读取配置信息成功"};
    }

    void StartSet() {
        Save(m_window->Dialog(), "after-read", "the form after Read");
        auto* baud = qobject_cast<QComboBox*>(m_window->Control(IDC_HUB_BAUD));
        baud->setCurrentIndex(7);  // 57600
        m_window->SetItemText(IDC_FRAME_TIMEOUT, "30");
        Say("changed the hub port to 57600 baud and the frame timeout to 30 ms");
        m_hub->PowerCycle();
        Say("hub powered up again");
        Press(IDC_SET, "设置 (Set)");
        m_expected = {"配置成功，是否重启设备？", "设备重启完成"};
    }

    void Finish() {
        Save(m_window->Dialog(), "after-set", "the window after Set");
        const HubConfigRecord config = m_hub->Config();
        Say("the hub now holds: %s", hubsim::DescribeRecord(config).c_str());
        if (config.hub.baudIndex != 7 || Get16(config.frameTimeout) != 30) {
            Fail("the hub did not take the form");
        }
        Press(IDOK, "关闭 (Close)");
        QTimer::singleShot(0, [] { QApplication::quit(); });
    }

    void Press(int id, const char* name) {
        auto* button = qobject_cast<QAbstractButton*>(m_window->Control(id));
        Say("press %s", name);
        m_pressedAt = Clock::now();
        button->click();
    }

    void OnBox(QMessageBox& box, const test::SeenBox& seen) {
        const double sincePress =
            std::chrono::duration<double, std::milli>(seen.shownAt - m_pressedAt).count();
        Say("box \"%s\": %s (%.0f ms after the press)", seen.title.c_str(), seen.text.c_str(),
            sincePress);
        Save(&box, seen.question ? "question" : "notice", "the box");
        if (m_expected.empty() || m_expected.front() != seen.text) {
            Fail("unexpected box");
            m_expected.clear();
        } else {
            m_expected.erase(m_expected.begin());
        }
        if (m_expected.empty()) {
            // The exchange ends once this box is dismissed; go on after it.
            const bool question = seen.question;
            QTimer::singleShot(700, m_window->Dialog(), [this, question] {
                if (!m_readDone) {
                    m_readDone = true;
                    StartSet();
                } else if (!question) {
                    Finish();
                }
            });
        }
    }

    // Pictures are numbered in the order they were taken.
    void Save(QWidget* widget, const char* label, const char* what) {
        const QString path =
            QString("%1/%2-%3.png").arg(m_outDir).arg(++m_pictures, 2, 10, QChar('0')).arg(label);
        if (!widget->grab().save(path)) {
            Fail("cannot save a picture");
            return;
        }
        Say("saved %s: %s", qPrintable(path), what);
    }

    void PrintFrames() {
        if (m_hub == nullptr) {
            return;
        }
        Say("what the hub received:");
        for (const auto& frame : m_hub->Frames()) {
            const double at = std::chrono::duration<double>(frame.time - m_t0).count();
            std::printf(
                "  +%6.3f s  %-7s %3zu bytes  %s\n", at,
                std::string(hubsim::FrameKindName(frame.kind)).c_str(), frame.bytes.size(),
                frame.reply.empty() ? (frame.accepted ? "no answer" : "ignored") : "answered");
        }
    }

    template <typename... Args>
    void Say(const char* format, Args... args) {
        const double at = std::chrono::duration<double>(Clock::now() - m_t0).count();
        std::printf("[+%6.3f s] ", m_t0 == Clock::time_point{} ? 0.0 : at);
        if constexpr (sizeof...(Args) == 0) {
            std::fputs(format, stdout);
        } else {
            std::printf(format, args...);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    void Fail(const char* why) {
        m_failed = true;
        Say("FAILED: %s", why);
    }

    QString m_outDir;
    std::unique_ptr<hubsim::HubSimulator> m_hub;
    test::ScriptedUser m_user;
    // The window's serial link, as the program owns it.
    const std::unique_ptr<SerialLink> m_link = MakePlatformSerialLink();
    std::unique_ptr<QtDialogWindow> m_window;
    std::unique_ptr<MainDialog> m_dlg;
    Clock::time_point m_t0{};
    Clock::time_point m_pressedAt{};
    std::vector<std::string> m_expected;
    int m_pictures = 0;
    bool m_readDone = false;
    bool m_failed = false;
};

}  // namespace
}  // namespace marovel

int main(int argc, char** argv) {
    QString outDir = "demo";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--out DIR]\n", argv[0]);
            return 2;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("marovel"));
    marovel::PrepareQtApplication();
    return marovel::Demo(outDir).Run();
}
