// The program as main() runs it (MarovelApp::InitInstance from
// app/marovel_app.cpp, after the same preparations), with the port list
// naming one port and a scripted user, so that a test can make it end in
// states a user reaches by hand:
//
//   fault_exit_driver PORT SCENARIO
//
//   link-open         Set, decline the restart, close the window: the
//                     program ends with the link open and its reader idle.
//   delivery-pending  as link-open, then ask for bytes ("send-bytes") and
//                     close the window the moment their delivery waits for
//                     the window thread.
//   flood             as delivery-pending, but the device goes on sending
//                     ("flood") while the program ends.
//   mid-read          Read, and close the window at the tick after the first
//                     GET: the exchange is still running.
//
// The driver tells the test on stdout, one line each: "send-bytes" or
// "flood" when it wants the device to send, and "closing N" (N 1 while the
// program's link is open, else 0) just before it closes the window. It exits 0 when the script
// ran as planned, 3 when it did not; the program itself ends as it would.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimerEvent>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/marovel_app.h"
#include "link/serial_link.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/scripted_user.h"

namespace marovel {
namespace {

void Tell(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The main window's push button with template identifier id.
QPushButton* FindButton(QDialog& dialog, int id) {
    const DialogTemplate* main = FindDialogTemplate(IDD_MAIN_DIALOG);
    for (const ControlTemplate& control : main->controls) {
        if (control.id != id) {
            continue;
        }
        const QString text =
            QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == text) {
                return button;
            }
        }
    }
    return nullptr;
}

class Script final : public QObject {
public:
    Script(std::string scenario, const SerialLink& link)
        : m_scenario(std::move(scenario)), m_link(link) {
        // The user declines the restart and expects no notice at all.
        m_user.answerYes = false;
        m_user.onWindow = [this](QDialog& dialog) {
            if (m_main == nullptr) {
                OnMainWindowShown(dialog);
            }
        };
        m_user.onBox = [this](QMessageBox&, const test::SeenBox& seen) {
            if (!seen.question) {
                m_problems.push_back("unexpected notice: " + seen.text);
            }
            return true;
        };
        qApp->installEventFilter(this);
    }
    ~Script() override { qApp->removeEventFilter(this); }

    bool Known() const {
        return m_scenario == "link-open" || m_scenario == "delivery-pending" ||
               m_scenario == "flood" || m_scenario == "mid-read";
    }
    bool Succeeded() const { return m_closed && m_problems.empty(); }
    const std::vector<std::string>& Problems() const { return m_problems; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_closed || m_main == nullptr) {
            return false;
        }
        // Sends from the reader reach the window as a call queued to a bare
        // QObject of the window's own; when that call arrives, the reader is
        // blocked waiting for it.
        if (m_closeAtDelivery && event->type() == QEvent::MetaCall &&
            watched->metaObject() == &QObject::staticMetaObject) {
            CloseWindow();
            return false;  // the call runs and finds the window ended
        }
        if (watched == m_set && event->type() == QEvent::EnabledChange && m_set->isEnabled()) {
            OnSetEnded();
            return false;
        }
        // The Read's ticks: close a link left open, open the port, send the
        // first GET, check for its reply. The window ends at the check.
        if (m_scenario == "mid-read" && watched == m_main && event->type() == QEvent::Timer) {
            const int timer = static_cast<QTimerEvent*>(event)->timerId();
            if (m_exchangeTimer == 0) {
                m_exchangeTimer = timer;
            }
            if (timer == m_exchangeTimer && ++m_exchangeTicks == kTicksToTheFirstCheck) {
                CloseWindow();
                return true;  // the tick is not handled: the window has ended
            }
        }
        return false;
    }

private:
    void OnMainWindowShown(QDialog& dialog) {
        m_main = &dialog;
        m_set = FindButton(dialog, IDC_SET);
        m_close = FindButton(dialog, IDOK);
        QPushButton* read = FindButton(dialog, IDC_READ);
        if (m_set == nullptr || m_close == nullptr || read == nullptr) {
            m_problems.push_back("the main window has not its buttons");
            dialog.done(IDCANCEL);
            return;
        }
        (m_scenario == "mid-read" ? read : m_set)->click();
    }

    // The Set exchange has ended: the restart was declined, the link is open.
    void OnSetEnded() {
        if (!m_link.IsOpen()) {
            m_problems.push_back("the link is not open after the declined restart");
        }
        if (m_scenario == "link-open") {
            CloseWindow();
        } else if (m_scenario == "delivery-pending") {
            m_closeAtDelivery = true;
            Tell("send-bytes");
        } else if (m_scenario == "flood") {
            m_closeAtDelivery = true;
            Tell("flood");
        }
    }

    void CloseWindow() {
        m_closed = true;
        Tell("closing " + std::to_string(m_link.IsOpen() ? 1 : 0));
        m_close->click();  // "关闭": the window ends, InitInstance goes on
    }

    const std::string m_scenario;
    const SerialLink& m_link;  // the program's, as MarovelApp owns it
    test::ScriptedUser m_user;
    QDialog* m_main = nullptr;
    QPushButton* m_set = nullptr;
    QPushButton* m_close = nullptr;
    bool m_closeAtDelivery = false;
    bool m_closed = false;
    static constexpr int kTicksToTheFirstCheck = 4;
    int m_exchangeTimer = 0;  // Qt's identifier of the Read's timer, from its first tick
    int m_exchangeTicks = 0;
    std::vector<std::string> m_problems;
};

}  // namespace
}  // namespace marovel

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT SCENARIO\n", argv[0]);
        return 2;
    }
    const std::string port = argv[1];
    QApplication application(argc, argv);
    marovel::PrepareApplication();
    marovel::MarovelApp app([port](std::vector<std::string>& names) {
        names = {port};
        return true;
    });
    marovel::Script script(argv[2], app.Link());
    if (!script.Known()) {
        std::fprintf(stderr, "fault_exit_driver: no scenario %s\n", argv[2]);
        return 2;
    }
    app.InitInstance();

    for (const std::string& problem : script.Problems()) {
        std::fprintf(stderr, "fault_exit_driver: %s\n", problem.c_str());
    }
    return script.Succeeded() ? 0 : 3;
}
