/*
 * Turns each call except OnInitDialog into an Event and gives it to Pass with a lambda that makes
 * the same call on the inner table. Pass keeps a fixed order: record, before, handler, inner
 * table, after. The lambdas use m_inner unchecked, because Pass runs them only when it is not
 * null.
 */
#include "window_driver/event_probe.h"

namespace marovel::test {
namespace {

EventProbe::Event Make(EventProbe::Kind kind, uintptr_t id = 0) {
    EventProbe::Event event;
    event.kind = kind;
    event.id = id;
    return event;
}

}  // namespace

// Bypasses Pass, so initialisation is neither recorded nor shown to the watchers or handler;
// onInit runs ahead of the inner table.
bool EventProbe::OnInitDialog() {
    if (onInit) {
        onInit();
    }
    return m_inner != nullptr ? m_inner->OnInitDialog() : initResult;
}

bool EventProbe::Pass(const Event& event, const std::function<bool()>& inner) {
    if (record && event.kind != Kind::kPaint) {
        Event kept = event;
        // Only the recorded copy loses its bytes; the watchers and handler still get them through
        // event.
        kept.bytes = {};
        events.push_back(kept);
    }
    if (before) {
        before(event);
    }
    bool handled = handler && handler(event);
    // A handler that returns true keeps the event from the inner table, though after still runs.
    if (!handled && m_inner != nullptr) {
        handled = inner();
    }
    if (after) {
        after(event);
    }
    return handled;
}

bool EventProbe::OnCommand(int controlId, ControlNotification code) {
    Event event = Make(Kind::kCommand, static_cast<uintptr_t>(controlId));
    event.code = code;
    return Pass(event, [&] { return m_inner->OnCommand(controlId, code); });
}

bool EventProbe::OnSysCommand(unsigned commandId, intptr_t position) {
    Event event = Make(Kind::kSysCommand, commandId);
    event.position = position;
    return Pass(event, [&] { return m_inner->OnSysCommand(commandId, position); });
}

bool EventProbe::OnPaint() {
    return Pass(Make(Kind::kPaint), [&] { return m_inner->OnPaint(); });
}

IconHandle EventProbe::OnQueryDragIcon() {
    // Stays null when the handler takes the event or there is no inner table.
    IconHandle icon = nullptr;
    Pass(Make(Kind::kQueryDragIcon), [&] {
        icon = m_inner->OnQueryDragIcon();
        return icon != nullptr;
    });
    return icon;
}

void EventProbe::OnTimer(uintptr_t timerId) {
    Pass(Make(Kind::kTimer, timerId), [&] {
        m_inner->OnTimer(timerId);
        // The inner OnTimer reports no result, so reaching it counts as handled.
        return true;
    });
}

void EventProbe::OnHubBytes(std::span<const uint8_t> bytes) {
    Event event = Make(Kind::kHubBytes);
    event.bytes = bytes;
    Pass(event, [&] {
        m_inner->OnHubBytes(bytes);
        return true;
    });
}

void EventProbe::OnPortsChanged() {
    Pass(Make(Kind::kPortsChanged), [&] {
        m_inner->OnPortsChanged();
        return true;
    });
}

// Kinds made without an identifier have id 0, so Count(Kind::kHubBytes, 0) counts deliveries.
// Painting gives 0, as Pass does not record it.
int EventProbe::Count(Kind kind, uintptr_t id) const {
    int n = 0;
    for (const Event& e : events) {
        n += e.kind == kind && e.id == id ? 1 : 0;
    }
    return n;
}

int EventProbe::Commands(int id, ControlNotification code) const {
    int n = 0;
    for (const Event& e : events) {
        n += e.kind == Kind::kCommand && e.id == static_cast<uintptr_t>(id) && e.code == code ? 1
                                                                                              : 0;
    }
    return n;
}

}  // namespace marovel::test
