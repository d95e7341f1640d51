// A serial link in front of another that notes every write the program
// makes through it: when, the bytes, and whether the port took them. Tests
// of the real window put it between the dialog and the real link, so that
// they see the frames the window sent, or tried to send to a port that had
// gone, without looking inside the dialog. Used on the window thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/serial_link.h"

namespace marovel::test {

class RecordingLink final : public SerialLink {
public:
    using Clock = std::chrono::steady_clock;
    struct Written {
        Clock::time_point at;  // as the write began
        std::string bytes;
        bool taken;  // the port took them
    };

    explicit RecordingLink(SerialLink& inner) : m_inner(inner) {}

    [[nodiscard]] bool Open(const LinkSettings& settings, const std::string& portName) override {
        return m_inner.Open(settings, portName);
    }
    size_t Write(std::span<const uint8_t> bytes) override {
        const Clock::time_point at = Clock::now();
        const size_t written = m_inner.Write(bytes);
        writes.push_back({at, std::string(bytes.begin(), bytes.end()), written == bytes.size()});
        return written;
    }
    void Close() override { m_inner.Close(); }
    bool IsOpen() const override { return m_inner.IsOpen(); }
    const LinkFailure& LastFailure() const override { return m_inner.LastFailure(); }

    // The writes of exactly these bytes, in order.
    std::vector<Written> WritesOf(std::string_view bytes) const {
        std::vector<Written> found;
        std::copy_if(writes.begin(), writes.end(), std::back_inserter(found),
                     [bytes](const Written& w) { return w.bytes == bytes; });
        return found;
    }
    // Every byte the port has taken.
    uint64_t BytesTaken() const {
        uint64_t total = 0;
        for (const Written& w : writes) {
            total += w.taken ? w.bytes.size() : 0;
        }
        return total;
    }

    std::vector<Written> writes;

private:
    SerialLink& m_inner;
};

}  // namespace marovel::test
