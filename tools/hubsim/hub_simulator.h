// A simulated hub on a pseudo-terminal, for tests, demos and manual testing.
//
// HubSimulator opens a pseudo-terminal pair and plays the device on the
// master side; the program under test opens SlavePath() as its serial port.
// The device itself is a HubModel (hub_model.h): its rules, its replies and
// their timing, its log. HubSimulator is the model's clock and line: one
// engine thread polls the master, an event descriptor and an inotify watch,
// hands the model what it reads with the steady clock's time, wakes it when
// it asks to be woken, and writes what it has due. The default Behaviour is
// the real hub; tests change the knobs to script late, missing, wrong or
// split answers. The simulator keeps a slave descriptor of its own open, so
// the master never sees a hang-up while the program under test has the port
// closed. It also watches the port's closes, and clears an exclusive flag
// (TIOCEXCL) that a killed program left behind once no other program holds
// the port, as a real port does.
//
// Accessors and WaitUntil lock one mutex, which the engine holds while it
// feeds the model, so every frame is logged and its reply scheduled in one
// step that tests observe atomically; tests on another thread wait on
// conditions with deadlines instead of sleeping. Users: the simulator tests,
// the end-to-end tests of the product, and the marovel-hubsim program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/hub_config_record.h"
#include "hubsim/flood_pattern.h"
#include "hubsim/frame_parser.h"
#include "hubsim/hub_behaviour.h"
#include "hubsim/hub_records.h"
#include "hubsim/hub_state.h"

namespace marovel::hubsim {

// Called on the engine thread, without the lock held, after each frame.
using FrameObserver = std::function<void(const ReceivedFrame&)>;

class HubSimulator {
public:
    // Opens the pair and starts the engine; nullptr with *error set on failure.
    static std::unique_ptr<HubSimulator> Start(const Behaviour& behaviour = {},
                                               std::string* error = nullptr,
                                               FrameObserver observer = {});
    ~HubSimulator();  // stops the engine and closes both sides
    HubSimulator(const HubSimulator&) = delete;
    HubSimulator& operator=(const HubSimulator&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    Clock::time_point StartTime() const { return m_startTime; }

    void SetBehaviour(const Behaviour& behaviour);  // also restarts the GET count
    Behaviour GetBehaviour() const;
    void SetConfig(const HubConfigRecord& record);
    HubConfigRecord Config() const;
    void PowerCycle();  // as RESET: restarts the window, drops replies not yet sent
    bool ConfigWindowOpen() const;
    Clock::time_point ConfigWindowEnd() const;  // time_point::max() when always open

    // Raw output, queued behind replies already due; false after Vanish().
    bool Write(std::span<const uint8_t> bytes);
    bool Write(std::string_view text) { return Write(ToBytes(text)); }
    // Writes FloodByte(0) .. FloodByte(count - 1) as fast as the pty takes them.
    bool Flood(uint64_t count);
    // Closes the master side, as if the device were unplugged; returns once
    // closed. The slave path is gone then; its pty number stays taken until
    // the simulator is destroyed.
    void Vanish();

    HubState State() const;                     // a copy
    std::vector<ReceivedFrame> Frames() const;  // the frames kept, oldest first

    // Waits until pred(state) holds or the timeout passes; pred runs under
    // the simulator's lock and must not call back into it.
    bool WaitUntil(const std::function<bool(const HubState&)>& pred, milliseconds timeout);
    // Until `count` frames have been received in all.
    bool WaitForFrames(size_t count, milliseconds timeout);

private:
    struct Engine;
    HubSimulator();

    std::string m_slavePath;
    Clock::time_point m_startTime;
    std::unique_ptr<Engine> m_engine;
};

}  // namespace marovel::hubsim
