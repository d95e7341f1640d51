// In front of a window's event table (the real MainDialog, or nothing): sees
// every event the window hands on, before and after the inner table handles
// it, may handle one itself, and keeps a record of them. Tests and
// benchmarks put it between a window and the dialog to watch deliveries,
// ticks and commands as the window delivers them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "toolkit/window_toolkit.h"

namespace marovel::test {

class EventProbe : public WindowEventSink {
public:
    enum class Kind {
        kCommand,
        kSysCommand,
        kPaint,
        kQueryDragIcon,
        kTimer,
        kHubBytes,
        kPortsChanged
    };
    struct Event {
        Kind kind = Kind::kCommand;
        uintptr_t id = 0;  // control, system command or timer
        ControlNotification code = ControlNotification::kClicked;  // kCommand
        intptr_t position = 0;                                     // kSysCommand
        // kHubBytes: valid only while the event is handed on; empty in the record.
        std::span<const uint8_t> bytes;

        bool IsCommand(int controlId, ControlNotification notification) const {
            return kind == Kind::kCommand && id == static_cast<uintptr_t>(controlId) &&
                   code == notification;
        }
        bool IsTimer(uintptr_t timerId) const { return kind == Kind::kTimer && id == timerId; }
    };
    using Watcher = std::function<void(const Event& event)>;
    // Handles an event (returns true) instead of the inner table.
    using Handler = std::function<bool(const Event& event)>;

    explicit EventProbe(WindowEventSink* inner = nullptr) : m_inner(inner) {}

    bool OnInitDialog() override;
    bool OnCommand(int controlId, ControlNotification code) override;
    bool OnSysCommand(unsigned commandId, intptr_t position) override;
    bool OnPaint() override;
    IconHandle OnQueryDragIcon() override;
    void OnTimer(uintptr_t timerId) override;
    void OnHubBytes(std::span<const uint8_t> bytes) override;
    void OnPortsChanged() override;

    // Recorded events of a kind with this identifier; commands of a control.
    int Count(Kind kind, uintptr_t id) const;
    int Commands(int id, ControlNotification code) const;

    std::function<void()> onInit;
    bool initResult = true;  // without an inner table
    Watcher before;
    Watcher after;
    Handler handler;
    bool record = true;  // every event but painting, which comes when it likes
    std::vector<Event> events;

private:
    // Records, watches and hands on one event; `inner` hands it to the
    // inner table and says whether that handled it.
    bool Pass(const Event& event, const std::function<bool()>& inner);

    WindowEventSink* m_inner;
};

}  // namespace marovel::test
