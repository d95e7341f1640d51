// The pieces the window benchmarks share: the real main window (QtDialogWindow
// running MainDialog) on the simulated hub's port, a probe on the received
// bytes handed to it, and waits that run the window thread's event loop without
// polling, so that the harness adds no wake-ups of its own to what it times.
#pragma once

#include <QAbstractButton>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dialog/main_dialog.h"
#include "link/serial_link.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_rx_sink.h"
#include "toolkit/window_toolkit.h"
#include "window_driver/event_probe.h"

namespace marovel::bench {

// Drops the two warnings that Qt prints on every box shown offscreen and on
// every run without a session, so that the figures stay readable; every
// other message goes through as before.
inline void QuietKnownQtWarnings() {
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message == QLatin1String("This plugin does not support propagateSizeHints()") ||
                message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
                return;
            }
            if (previous != nullptr) {
                previous(type, context, message);
            }
        });
}

// Runs the window thread's event loop until a condition holds or time is up.
// The condition is looked at when the wait starts and whenever a handler on
// the window thread calls Poke(); there is no periodic check.
class EventWait {
public:
    bool Until(std::function<bool()> done, std::chrono::milliseconds timeout) {
        if (done()) {
            return true;
        }
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeout);
        m_loop = &loop;
        m_done = std::move(done);
        loop.exec();
        m_loop = nullptr;
        const bool met = m_done();
        m_done = {};
        return met;
    }

    // Lets the window thread handle events for this long.
    void For(std::chrono::milliseconds time) {
        QEventLoop loop;
        QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    void Poke() {
        if (m_loop != nullptr && m_done && m_done()) {
            m_loop->quit();
        }
    }

private:
    QEventLoop* m_loop = nullptr;
    std::function<bool()> m_done;
};

// Pokes a wait whenever the widget it filters is enabled or disabled: an
// exchange ends when its buttons come back.
class EnableWatch final : public QObject {
public:
    explicit EnableWatch(EventWait& wait) : m_wait(wait) {}

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            m_wait.Poke();
        }
        return false;
    }

private:
    EventWait& m_wait;
};

// The main window's event table with a probe around the received bytes.
// Every event goes to MainDialog exactly as the window would hand it; for a
// delivery, `before` sees the bytes just before the reply interpreter
// (MainDialog::OnHubBytes) runs and `after` just after it has returned, both
// on the window thread.
using RxObserver = std::function<void(std::span<const uint8_t> bytes)>;
inline test::EventProbe RxProbe(MainDialog& dlg, RxObserver before, RxObserver after) {
    const auto deliveries = [](RxObserver observer) -> test::EventProbe::Watcher {
        if (!observer) {
            return {};
        }
        return [observer](const test::EventProbe::Event& event) {
            if (event.kind == test::EventProbe::Kind::kHubBytes) {
                observer(event.bytes);
            }
        };
    };
    test::EventProbe probe(&dlg);
    probe.record = false;
    probe.before = deliveries(std::move(before));
    probe.after = deliveries(std::move(after));
    return probe;
}

// A port list with the simulated hub's port alone, so the window selects it.
inline PortListSource OnlyPort(std::string port) {
    return [port = std::move(port)](std::vector<std::string>& names) {
        names = {port};
        return true;
    };
}

// Opens the window's link as the exchanges' open step does: the window as
// owner, 115200 baud, 8 data bits, one stop bit, no parity, DTR and RTS raised.
inline bool OpenLinkLikeTheWindow(SerialLink& link, WindowToolkit& window,
                                  const std::string& port) {
    return link.Open(HubLinkSettings(WindowRxSink(window.GetSafeHwnd())), port);
}

}  // namespace marovel::bench
