/*
 * Carries received serial blocks to the window thread as a message holding only the block's
 * address, and unpacks that message there into a view of the same bytes, without copying them.
 */
#include "toolkit/window_rx_sink.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "toolkit/window_messages.h"

namespace marovel {
namespace {

class WindowSink final : public RxSink {
public:
    explicit WindowSink(WindowHandle window) : m_window(std::move(window)) {}
    void Deliver(const RxBlock& block) override {
        // The result of the handler is not looked at.
        m_window->Send(WM_HUB_RX, 1, reinterpret_cast<intptr_t>(&block));
    }

private:
    const WindowHandle m_window;
};

}  // namespace

// A null window yields a null sink, so a WindowSink always has a channel to send through.
RxSinkHandle WindowRxSink(WindowHandle window) {
    return window ? std::make_shared<WindowSink>(std::move(window)) : nullptr;
}

std::optional<std::span<const uint8_t>> HubBytesOf(uint32_t message, uintptr_t wParam,
                                                   intptr_t lParam) {
    if (message != WM_HUB_RX || wParam != 1 || lParam == 0) {
        return std::nullopt;
    }
    const auto* block = reinterpret_cast<const RxBlock*>(lParam);
    // The length is capped at the block's capacity, so the span cannot run past the data array.
    return std::span<const uint8_t>(block->data, std::min(block->length, kRxBlockCapacity));
}

}  // namespace marovel
