// What a store's outbox sender reported, for tests to wait on: every event
// is kept, and a test waits (with a deadline) until a condition over them,
// or over the store, holds. The sender's thread calls Observer().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "units/outbox_sender.h"

namespace marovel::test {

class SenderLog {
public:
    units::SenderObserver Observer();

    // Waits until condition() holds, checking it now and after each event;
    // false at the deadline. condition() runs under the log's lock.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    int Count(units::SenderEvent::Kind kind) const;
    std::vector<std::string> Failures() const;
    // Wakes waiters to look at the condition again (a change outside the sender).
    void Poke();

private:
    // Recursive: conditions run under it and may ask Count() and Failures().
    mutable std::recursive_mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<units::SenderEvent> m_events;
};

}  // namespace marovel::test
