#include "toolkit/cross_thread_channel.h"

#include <utility>

namespace marovel {

CrossThreadChannel::CrossThreadChannel(Handler handler, Waker waker)
    : m_handler(std::move(handler)),
      m_waker(std::move(waker)),
      m_owner(std::this_thread::get_id()) {}

intptr_t CrossThreadChannel::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (std::this_thread::get_id() == m_owner) {
        if (IsClosed()) {
            return 0;
        }
        return m_handler(message, wParam, lParam);
    }
    Pending pending{message, wParam, lParam};
    std::unique_lock lock(m_lock);
    if (m_closed) {
        return 0;
    }
    m_queue.push_back(&pending);
    // Waking under the lock keeps Close() from completing (and the toolkit
    // from destroying what the waker posts to) while a wake-up is under way.
    m_waker();
    m_done.wait(lock, [&] { return pending.done; });
    return pending.result;
}

int CrossThreadChannel::Drain() {
    int ran = 0;
    for (;;) {
        Pending* pending = nullptr;
        {
            std::lock_guard lock(m_lock);
            if (m_closed || m_queue.empty()) {
                return ran;
            }
            pending = m_queue.front();
            m_queue.pop_front();
        }
        // The handler may run a nested modal loop that drains further sends;
        // each send is taken off the queue before its handler runs.
        const intptr_t result = m_handler(pending->message, pending->wParam, pending->lParam);
        {
            std::lock_guard lock(m_lock);
            pending->result = result;
            pending->done = true;
        }
        m_done.notify_all();
        ++ran;
    }
}

void CrossThreadChannel::Close() {
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        for (Pending* pending : m_queue) {
            pending->result = 0;
            pending->done = true;
        }
        m_queue.clear();
    }
    m_done.notify_all();
}

bool CrossThreadChannel::IsClosed() const {
    std::lock_guard lock(m_lock);
    return m_closed;
}

size_t CrossThreadChannel::PendingCount() const {
    std::lock_guard lock(m_lock);
    return m_queue.size();
}

}  // namespace marovel
