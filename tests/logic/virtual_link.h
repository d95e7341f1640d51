// A serial link and device on the window model's virtual clock.
//
// Linked into the logic tests in place of the POSIX link: OpenSerialLink,
// WriteSerialLink and CloseSerialLink act on the current VirtualLink, and the
// "device" answers by scheduling deliveries on the model's clock. Deliveries
// reach the window through the owner's cross-thread send, as the real
// reader's do, in blocks of at most 2048 bytes; a delivery due after its link
// was closed is dropped, as a real port's bytes would be.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/link_failure.h"
#include "ui/model_window.h"

namespace marovel::test {

class VirtualLink {
public:
    explicit VirtualLink(ModelWindow& window);
    ~VirtualLink();
    VirtualLink(const VirtualLink&) = delete;
    VirtualLink& operator=(const VirtualLink&) = delete;

    struct Write {
        int64_t at;
        std::string bytes;
    };

    // Script: opens fail while set, for the reason given (its port is filled in).
    bool openFails = false;
    LinkFailure openFailure = NotFound();

    static LinkFailure NotFound() {
        LinkFailure failure;
        failure.stage = LinkFailureStage::kNotFound;
        return failure;
    }
    // The device's reaction to each write, given the bytes written.
    std::function<void(const std::string& bytes)> onWrite;

    // The device sends bytes `delayMs` from now, as one read of the link.
    void DeliverAfter(int64_t delayMs, std::string bytes);

    // What happened, in virtual time.
    std::vector<Write> writes;
    std::vector<std::string> openedPorts;
    std::vector<int64_t> openTimes;
    std::vector<int64_t> closeTimes;
    bool IsOpen() const { return m_open; }

    // Called by the link functions.
    int Open(const WindowHandle& owner, const char* portName);
    uint32_t WriteBytes(const void* bytes, uint32_t count);
    void Close();

private:
    ModelWindow& m_window;
    WindowHandle m_owner;
    bool m_open = false;
    uint64_t m_generation = 0;
};

}  // namespace marovel::test
