// How other threads reach a window: a blocking send of one message, which
// returns once the window thread has run the window's handler for it, with
// the handler's result; and at once, with 0, when the window has gone.
//
// The Qt and model toolkits implement it with a CrossThreadChannel; a native
// Windows window with SendMessage. Shared: whoever may still send holds a
// reference, so the handle outlives every sender even when the window is gone.
#pragma once

#include <cstdint>
#include <memory>

namespace marovel {

class WindowChannel {
public:
    virtual ~WindowChannel() = default;
    // Any thread.
    virtual intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

using WindowHandle = std::shared_ptr<WindowChannel>;

}  // namespace marovel
