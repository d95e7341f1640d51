/*
 * Records opens, writes and closes with the model window's time, and plays scripted device answers
 * back through its event queue. A successful Open stores the receiver and starts a new generation.
 * Write logs the bytes before calling onWrite, whose script can answer with DeliverAfter. A queued
 * delivery then runs only if that same opening is still current.
 */
#include "virtual_link.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace marovel::test {

bool VirtualLink::Open(const LinkSettings& settings, const std::string& portName) {
    openedPorts.push_back(portName);
    if (openFails) {
        m_failure = openFailure;
        m_failure.port = portName;
        return false;
    }
    m_failure = LinkFailure{};
    m_owner = settings.owner;
    m_open = true;
    ++m_generation;
    openTimes.push_back(m_window.Now());
    return true;
}

size_t VirtualLink::Write(std::span<const uint8_t> bytes) {
    if (!m_open) {
        return 0;
    }
    std::string written(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    writes.push_back(Written{m_window.Now(), written});
    if (onWrite) {
        onWrite(written);
    }
    return bytes.size();
}

void VirtualLink::Close() {
    if (m_open) {
        m_open = false;
        closeTimes.push_back(m_window.Now());
    }
}

void VirtualLink::DeliverAfter(int64_t delayMs, std::string bytes) {
    // Taken when scheduling, so bytes queued before a close and reopen are dropped: being open
    // again is not enough, the count must match.
    const uint64_t generation = m_generation;
    m_window.At(m_window.Now() + delayMs, [this, generation, bytes = std::move(bytes)] {
        if (!m_open || generation != m_generation || !m_owner) {
            return;
        }
        auto block = std::make_unique<RxBlock>();
        for (size_t at = 0; at < bytes.size(); at += kRxBlockCapacity) {
            const size_t n = std::min<size_t>(kRxBlockCapacity, bytes.size() - at);
            std::memcpy(block->data, bytes.data() + at, n);
            // A full block puts this terminator at index kRxBlockCapacity, one past the payload;
            // length leaves it out.
            block->data[n] = 0;
            block->length = static_cast<uint32_t>(n);
            m_owner->Deliver(*block);
        }
    });
}

}  // namespace marovel::test
