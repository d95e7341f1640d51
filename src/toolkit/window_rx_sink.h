// The serial link's deliveries as a window receives them: each block is sent
// to the window as WM_HUB_RX (wParam 1, lParam the block's address) through
// its blocking cross-thread send, which returns once the window thread has
// handled it, and at once when the window has gone. On the window's side the
// toolkit turns such a send back into the bytes it carries (HubBytesOf) and
// hands them to its dialog as OnHubBytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "link/serial_link.h"
#include "toolkit/window_handle.h"

namespace marovel {

RxSinkHandle WindowRxSink(WindowHandle window);

// The received bytes a cross-thread send carries; none for any other send,
// or a WM_HUB_RX whose wParam is not 1.
std::optional<std::span<const uint8_t>> HubBytesOf(uint32_t message, uintptr_t wParam,
                                                   intptr_t lParam);

}  // namespace marovel
