// The window end of a serial link in the link tests: it records every
// WM_HUB_RX block it is handed, as the main window receives them, and
// handles deliveries only while the test pumps, so that a test decides when
// the window "handles" one. Linux: RxWindow of rx_window.h (the window
// program's cross-thread channel); Windows: RxWindow of win32_test_support.h
// (a native window that SendMessageW reaches).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/serial_link.h"

namespace marovel::test {

struct ReceivedBlock {
    std::string bytes;
    uint8_t zeroByte;  // the byte behind the data
};

class LinkWindow {
public:
    virtual ~LinkWindow() = default;

    // What a link's settings name as their owner.
    virtual RxSinkHandle Handle() const = 0;
    virtual const std::vector<ReceivedBlock>& Blocks() const = 0;
    // Handles deliveries as they come until pred() holds or timeout passes.
    // Returns pred().
    virtual bool Pump(std::chrono::milliseconds timeout, const std::function<bool()>& pred) = 0;
    // Waits, without handling it, until a delivery waits for the window.
    virtual bool WaitPending(std::chrono::milliseconds timeout) = 0;
    // Handles the deliveries that wait now, and none that come after;
    // returns how many.
    virtual size_t HandlePending() = 0;
    // The window is destroyed with the link still open: a delivery that
    // waits is released, and later ones find no window.
    virtual void Destroy() = 0;

    std::string Received() const {
        std::string all;
        for (const ReceivedBlock& block : Blocks()) {
            all += block.bytes;
        }
        return all;
    }
    bool PumpUntilReceived(size_t bytes, std::chrono::milliseconds timeout) {
        return Pump(timeout, [&] { return Received().size() >= bytes; });
    }
};

}  // namespace marovel::test
