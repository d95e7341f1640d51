// The simulated hub's rules, with no thread, clock or descriptor of its own.
//
// HubModel is the device: it cuts the bytes it receives into frames ("SET "
// + 104-byte record, "GET", "RESET"; anything else is garbage, skipped up to
// the next 'S', 'G' or 'R'), keeps a configuration (factory values at
// start), takes SET and GET only during the configuration window after
// power-up, answers SET with "OK" and GET with the current record, and
// power-cycles on RESET without an answer, all as its Behaviour says. It
// logs every frame and every write in a bounded HubState.
//
// The caller is its clock and its line. It hands in every time: bytes that
// arrived (Receive), the time reached (Advance, at the latest by NextWake()),
// power and plug events. It takes out what is due to be written (Output)
// and reports what it wrote and when (Wrote), since the gap before a
// reply's next piece runs from the end of the piece before. HubSimulator
// drives it with the steady clock and a pseudo-terminal; the model's tests
// drive it with times they make up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/hub_config_record.h"
#include "hubsim/frame_parser.h"
#include "hubsim/hub_behaviour.h"
#include "hubsim/hub_state.h"
#include "hubsim/output_queue.h"

namespace marovel::hubsim {

class HubModel {
public:
    // A hub plugged in at `start`, powered up powerUpAfter later.
    HubModel(const Behaviour& behaviour, Clock::time_point start);

    // Bytes arrived at `now`. Returns the frames they completed, as logged;
    // after a frame that makes the hub vanish, the rest never arrived. A hub
    // that has gone receives nothing.
    std::vector<ReceivedFrame> Receive(std::span<const uint8_t> bytes, Clock::time_point now);
    // Time has reached `now`: an incomplete frame that has waited too long
    // is dropped as garbage (returned as a frame), and the writes scheduled
    // up to now become due.
    std::vector<ReceivedFrame> Advance(Clock::time_point now);
    // When Advance has something to do next; time_point::max() for never.
    Clock::time_point NextWake() const;

    // Whether a write is due: then Output() holds its bytes not yet written.
    bool HasOutput() const { return m_output.HasDue(); }
    std::span<const uint8_t> Output() { return m_output.Head(); }
    // `count` bytes of Output() went onto the line, the last of them at `now`.
    void Wrote(size_t count, Clock::time_point now);

    // Off and on again at `now`, as RESET: the window restarts, replies not
    // yet sent are dropped.
    void PowerCycle(Clock::time_point now);
    // Raw bytes, queued at `now` behind the writes already due; false once
    // the hub has gone.
    bool Write(std::span<const uint8_t> bytes, Clock::time_point now);
    // FloodByte(n) .. FloodByte(n + count - 1) after the flood already asked
    // for; false once the hub has gone.
    bool Flood(uint64_t count);
    // Unplugged: nothing more is received or written.
    void Unplug();
    // The line failed for this reason: the hub has gone. The first reason is kept.
    void Fail(std::string why);
    // A program closed the port; whether the line's exclusive flag was
    // cleared after it.
    void PortClosed(bool exclusiveReleased);

    // Also restarts the count of accepted GETs.
    void SetBehaviour(const Behaviour& behaviour);
    const Behaviour& GetBehaviour() const { return m_behaviour; }
    void SetConfig(const HubConfigRecord& record) { m_state.config = record; }

    bool PoweredOn(Clock::time_point now) const { return now >= m_state.poweredUpAt; }
    bool ConfigWindowOpen(Clock::time_point now) const;
    Clock::time_point ConfigWindowEnd() const;  // time_point::max() when always open

    const HubState& State() const { return m_state; }

private:
    void Handle(ParsedFrame&& parsed, Clock::time_point now, std::vector<ReceivedFrame>& seen);
    void PowerUpAt(Clock::time_point upAt);
    void LogFrame(const ReceivedFrame& frame);
    void LogSent(Clock::time_point at, Bytes&& bytes);
    void CountOutput();

    Behaviour m_behaviour;
    HubState m_state;
    OutputQueue m_output;
    int m_acceptedGets = 0;  // since the behaviour took effect
    Bytes m_input;           // the start of a frame not yet complete
    Clock::time_point m_lastInputAt;
};

}  // namespace marovel::hubsim
