// In front of a window's event table (the real CMarovelDlg, or nothing): sees
// every event the window hands on, before and after the inner table handles
// it, may handle one itself, and keeps a record of them. Tests and
// benchmarks put it between a window and the dialog to watch deliveries,
// ticks and commands as the window delivers them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/window_toolkit.h"

namespace marovel::test {

class EventProbe : public WindowEventSink {
public:
    struct Event {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    using Watcher = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
    // Handles an event (returns true, with its result) instead of the inner table.
    using Handler =
        std::function<bool(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)>;

    explicit EventProbe(WindowEventSink* inner = nullptr) : m_inner(inner) {}

    bool OnInitDialog() override;
    bool WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

    // Recorded events with this message and wParam; commands of a control.
    int Count(uint32_t message, uintptr_t wParam) const;
    int Commands(int id, uint16_t code) const;

    std::function<void()> onInit;
    bool initResult = true;  // without an inner table
    Watcher before;
    Watcher after;
    Handler handler;
    bool record = true;  // every event but WM_PAINT, which comes when it likes
    std::vector<Event> events;

private:
    WindowEventSink* m_inner;
};

}  // namespace marovel::test
