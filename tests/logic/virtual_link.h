// A serial link and device on the window model's virtual clock.
//
// Handed to the dialog in place of the platform's link: Open, Write and Close
// are recorded with their virtual times, and the "device" answers by
// scheduling deliveries on the model's clock. Deliveries reach the link's
// receiver as the real reader's do, in blocks of at most 2048 bytes; a
// delivery due after its link was closed is dropped, as a real port's bytes
// would be.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/link_failure.h"
#include "link/serial_link.h"
#include "support/model_window.h"

namespace marovel::test {

class VirtualLink : public SerialLink {
public:
    explicit VirtualLink(ModelWindow& window) : m_window(window) {}
    VirtualLink(const VirtualLink&) = delete;
    VirtualLink& operator=(const VirtualLink&) = delete;

    struct Written {
        int64_t at;
        std::string bytes;
    };

    // Script: opens fail while set, for the reason given (its port is filled in).
    bool openFails = false;
    LinkFailure openFailure = NotFound();
    // The device's reaction to each write, given the bytes written.
    std::function<void(const std::string& bytes)> onWrite;

    // The device sends bytes `delayMs` from now, as one read of the link.
    void DeliverAfter(int64_t delayMs, std::string bytes);

    // What happened, in virtual time.
    std::vector<Written> writes;
    std::vector<std::string> openedPorts;
    std::vector<int64_t> openTimes;
    std::vector<int64_t> closeTimes;

    // SerialLink.
    bool Open(const LinkSettings& settings, const std::string& portName) override;
    size_t Write(std::span<const uint8_t> bytes) override;
    void Close() override;
    bool IsOpen() const override { return m_open; }
    const LinkFailure& LastFailure() const override { return m_failure; }

    static LinkFailure NotFound() {
        LinkFailure failure;
        failure.stage = LinkFailureStage::kNotFound;
        return failure;
    }

private:
    ModelWindow& m_window;
    RxSinkHandle m_owner;
    bool m_open = false;
    uint64_t m_generation = 0;
    LinkFailure m_failure;
};

}  // namespace marovel::test
