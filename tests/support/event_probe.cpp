/*
 * Each message runs through a fixed chain: the record, before, handler, the inner table, after. A
 * handler that returns true keeps the message from the inner table, yet after still runs.
 */
#include "support/event_probe.h"

#include "ui/window_messages.h"

namespace marovel::test {

bool EventProbe::OnInitDialog() {
    if (onInit) {
        onInit();
    }
    return m_inner != nullptr ? m_inner->OnInitDialog() : initResult;
}

bool EventProbe::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) {
    if (record && message != WM_PAINT) {
        events.push_back({message, wParam, lParam});
    }
    if (before) {
        before(message, wParam, lParam);
    }
    bool handled = handler && handler(message, wParam, lParam, result);
    if (!handled && m_inner != nullptr) {
        handled = m_inner->WindowProc(message, wParam, lParam, result);
    }
    if (after) {
        after(message, wParam, lParam);
    }
    return handled;
}

// Both values must match exactly. Commands packs the control id and notification code into one
// wParam, so another notification from the same control is not counted.
int EventProbe::Count(uint32_t message, uintptr_t wParam) const {
    int n = 0;
    for (const Event& e : events) {
        n += e.message == message && e.wParam == wParam ? 1 : 0;
    }
    return n;
}

int EventProbe::Commands(int id, uint16_t code) const {
    return Count(WM_COMMAND, MakeCommandParam(id, code));
}

}  // namespace marovel::test
