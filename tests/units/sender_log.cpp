#include "sender_log.h"

#include <algorithm>

namespace marovel::test {

units::SenderObserver SenderLog::Observer() {
    return [this](const units::SenderEvent& event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_all();
    };
}

bool SenderLog::WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, condition);
}

int SenderLog::Count(units::SenderEvent::Kind kind) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(),
                                          [&](const auto& event) { return event.kind == kind; }));
}

std::vector<std::string> SenderLog::Failures() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> reasons;
    for (const auto& event : m_events) {
        if (event.kind == units::SenderEvent::Kind::kFailed) {
            reasons.push_back(event.reason);
        }
    }
    return reasons;
}

void SenderLog::Poke() {
    m_changed.notify_all();
}

}  // namespace marovel::test
