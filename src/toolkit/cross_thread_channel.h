// The window's end of a blocking cross-thread send.
//
// A worker thread calls Send(); it blocks until the window thread has run the
// window's handler for that message and returns the handler's result. The
// window thread runs handlers only while it waits for events: the toolkit's
// waker asks it to call Drain() soon, and Drain() runs every pending send in
// order of arrival. A send from the window thread itself runs the handler at
// once, as a plain call.
//
// When the window ends, the toolkit calls Close(): every pending send and
// every later one returns 0 without running anything. A worker therefore
// never delivers into a destroyed window, and never waits for one.
//
// It is the Qt and model toolkits' WindowHandle (window_handle.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "toolkit/window_handle.h"

namespace marovel {

class CrossThreadChannel final : public WindowChannel {
public:
    using Handler = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
    // Called from any thread, under the channel's lock, to ask the window
    // thread to call Drain(); it must not block on the window thread.
    using Waker = std::function<void()>;

    // Constructed on the window thread, which becomes the channel's owner.
    CrossThreadChannel(Handler handler, Waker waker);
    CrossThreadChannel(const CrossThreadChannel&) = delete;
    CrossThreadChannel& operator=(const CrossThreadChannel&) = delete;

    // Any thread. Returns the handler's result, or 0 when the window is gone.
    intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Window thread: runs the handlers of the sends waiting now, in order.
    // Returns the number run.
    int Drain();

    // Window thread, when the window ends.
    void Close();
    bool IsClosed() const;

    // Number of sends waiting for the window thread (for tests and the model).
    size_t PendingCount() const;

private:
    struct Pending {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        intptr_t result = 0;
        bool done = false;
    };

    const Handler m_handler;
    const Waker m_waker;
    const std::thread::id m_owner;
    mutable std::mutex m_lock;
    std::condition_variable m_done;
    std::deque<Pending*> m_queue;
    bool m_closed = false;
};

}  // namespace marovel
