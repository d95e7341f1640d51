#include "virtual_link.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "link/serial_link.h"

namespace marovel {

int g_bLinkOpen = 0;

namespace test {
namespace {
VirtualLink* g_current = nullptr;
LinkFailure g_lastFailure;
}  // namespace

VirtualLink::VirtualLink(ModelWindow& window) : m_window(window) {
    g_current = this;
    g_bLinkOpen = 0;
}

VirtualLink::~VirtualLink() {
    g_current = nullptr;
    g_bLinkOpen = 0;
}

int VirtualLink::Open(const WindowHandle& owner, const char* portName) {
    openedPorts.emplace_back(portName);
    if (openFails) {
        g_lastFailure = openFailure;
        g_lastFailure.port = portName;
        return 0;
    }
    g_lastFailure = LinkFailure{};
    m_owner = owner;
    m_open = true;
    ++m_generation;
    openTimes.push_back(m_window.Now());
    return 1;
}

uint32_t VirtualLink::WriteBytes(const void* bytes, uint32_t count) {
    std::string written(static_cast<const char*>(bytes), count);
    writes.push_back(Write{m_window.Now(), written});
    if (onWrite) {
        onWrite(written);
    }
    return count;
}

void VirtualLink::Close() {
    m_open = false;
    closeTimes.push_back(m_window.Now());
}

void VirtualLink::DeliverAfter(int64_t delayMs, std::string bytes) {
    const uint64_t generation = m_generation;
    m_window.At(m_window.Now() + delayMs, [this, generation, bytes = std::move(bytes)] {
        if (!m_open || generation != m_generation) {
            return;
        }
        auto block = std::make_unique<RxBlock>();
        for (size_t at = 0; at < bytes.size(); at += kRxBlockCapacity) {
            const size_t n = std::min<size_t>(kRxBlockCapacity, bytes.size() - at);
            std::memcpy(block->data, bytes.data() + at, n);
            block->data[n] = 0;
            block->length = static_cast<uint32_t>(n);
            m_owner->Send(WM_HUB_RX, 1, reinterpret_cast<intptr_t>(block.get()));
        }
    });
}

}  // namespace test

int OpenSerialLink(const LinkSettings* settings, const char* portName) {
    if (test::g_current == nullptr || test::g_current->Open(settings->owner, portName) == 0) {
        return 0;
    }
    g_bLinkOpen = 1;
    return 1;
}

const LinkFailure& LastLinkFailure() {
    return test::g_lastFailure;
}

uint32_t WriteSerialLink(const void* bytes, uint32_t count) {
    return test::g_current != nullptr ? test::g_current->WriteBytes(bytes, count) : 0;
}

int CloseSerialLink() {
    if (!g_bLinkOpen) {
        return 1;
    }
    if (test::g_current != nullptr) {
        test::g_current->Close();
    }
    g_bLinkOpen = 0;
    return 1;
}

}  // namespace marovel
