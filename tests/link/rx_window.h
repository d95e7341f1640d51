// The receiving end of a serial link in the Linux link tests, as the window
// program has it: a window thread (the test's own thread) with a
// cross-thread channel whose handler records every WM_HUB_RX block it is
// handed. Sends from the reader run only while the test pumps, so a test
// decides when the window "handles" a delivery.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/serial_link.h"
#include "link_window.h"
#include "toolkit/cross_thread_channel.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_rx_sink.h"

namespace marovel::test {

class RxWindow final : public LinkWindow {
public:
    RxWindow()
        : m_channel(std::make_shared<CrossThreadChannel>(
              [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
                  return Handle(message, wParam, lParam);
              },
              [this] {
                  std::lock_guard lock(m_wakeLock);
                  m_wakePending = true;
                  m_wake.notify_all();
              })) {}
    // The window ends: a reader still delivering is released and delivers nothing.
    ~RxWindow() override { m_channel->Close(); }
    RxWindow(const RxWindow&) = delete;
    RxWindow& operator=(const RxWindow&) = delete;

    RxSinkHandle Handle() const override { return WindowRxSink(m_channel); }
    const std::vector<ReceivedBlock>& Blocks() const override { return m_blocks; }

    bool Pump(std::chrono::milliseconds timeout, const std::function<bool()>& pred) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            m_channel->Drain();
            if (pred()) {
                return true;
            }
            if (!WaitForWake(deadline)) {
                m_channel->Drain();
                return pred();
            }
        }
    }

    bool WaitPending(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_channel->PendingCount() < 1) {
            if (!WaitForWake(deadline)) {
                return m_channel->PendingCount() >= 1;
            }
        }
        return true;
    }

    size_t HandlePending() override { return static_cast<size_t>(m_channel->Drain()); }
    void Destroy() override { m_channel->Close(); }

private:
    bool WaitForWake(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_wakeLock);
        if (!m_wake.wait_until(lock, deadline, [this] { return m_wakePending; })) {
            return false;
        }
        m_wakePending = false;
        return true;
    }

    intptr_t Handle(uint32_t message, uintptr_t wParam, intptr_t lParam) {
        EXPECT_EQ(message, WM_HUB_RX);
        EXPECT_EQ(wParam, 1u);
        const auto* block = reinterpret_cast<const RxBlock*>(lParam);
        EXPECT_GE(block->length, 1u);
        EXPECT_LE(block->length, kRxBlockCapacity);
        const uint32_t length = std::min(block->length, kRxBlockCapacity);
        m_blocks.push_back(
            {std::string(reinterpret_cast<const char*>(block->data), length), block->data[length]});
        return 0;
    }

    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_wakePending = false;
    std::vector<ReceivedBlock> m_blocks;
    std::shared_ptr<CrossThreadChannel> m_channel;
};

}  // namespace marovel::test
