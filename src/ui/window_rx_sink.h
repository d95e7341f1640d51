// The serial link's deliveries as a window receives them: each block is sent
// to the window as WM_HUB_RX (wParam 1, lParam the block's address) through
// its blocking cross-thread send, which returns once the window thread has
// handled it, and at once when the window has gone.
#pragma once

#include "link/serial_link.h"
#include "ui/window_handle.h"

namespace marovel {

RxSinkHandle WindowRxSink(WindowHandle window);

}  // namespace marovel
