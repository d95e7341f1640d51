// A simulated hub on a pseudo-terminal, for tests, demos and manual testing.
//
// HubSimulator opens a pseudo-terminal pair and plays the device on the
// master side; the program under test opens SlavePath() as its serial port.
// One engine thread polls the master and an event descriptor, cuts the
// incoming bytes into frames ("SET " + 104-byte record, "GET", "RESET";
// anything else is logged as garbage and skipped up to the next 'S', 'G' or
// 'R'), and answers them as the Behaviour says. The default Behaviour is the
// real hub: it keeps a configuration (factory values at start), takes SET and
// GET only during the configuration window after power-up, answers SET with
// "OK" and GET with the current record, and power-cycles on RESET without an
// answer. Tests change the knobs to script late, missing, wrong or split
// answers. The simulator keeps a slave descriptor of its own open, so the
// master never sees a hang-up while the program under test has the port
// closed. It also watches the port's closes, and clears an exclusive flag
// (TIOCEXCL) that a killed program left behind once no other program holds
// the port, as a real port does.
//
// Every received frame and every reply written is logged with its time; the
// log keeps the most recent entries and running totals, so that a long run
// or a flood of junk on the line cannot grow the simulator's memory without
// bound. Accessors and WaitUntil lock one mutex, so tests on another thread
// wait on conditions with deadlines instead of sleeping. Users: the simulator tests,
// the end-to-end tests of the product, and the marovel-hubsim program.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/hub_config_record.h"
#include "hubsim/flood_pattern.h"
#include "hubsim/frame_parser.h"
#include "hubsim/hub_records.h"

namespace marovel::hubsim {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How a reply goes out: `delay` after the frame that caused it, cut into
// pieces of the given lengths, each piece `gap` after the one before it was
// written; whatever lies beyond the pieces goes as a last piece. No pieces:
// the whole reply in one write.
struct ReplyShape {
    milliseconds delay{0};
    std::vector<size_t> pieces;
    milliseconds gap{0};
};

// The scriptable knobs. The defaults are the real hub.
struct Behaviour {
    // SET (accepted): the configuration takes the record, then this reply
    // goes out; nullopt sends nothing.
    std::optional<Bytes> setReply = ToBytes("OK");
    ReplyShape setShape;

    // GET (accepted): unanswered before the answerGetFrom-th accepted GET
    // (counted from when this behaviour took effect), answered from it on
    // with getReply (nullopt: the current configuration's 104 bytes)
    // followed by getExtra.
    bool answerGet = true;
    int answerGetFrom = 1;
    // The reply to this accepted GET (counted as above; 0 for none) is lost
    // on the line: the hub takes the GET and nothing arrives.
    int lostGetReply = 0;
    std::optional<Bytes> getReply;
    Bytes getExtra;
    ReplyShape getShape;

    // SET and GET are taken only this long after power-up (start or RESET),
    // or at all times with alwaysConfigurable. RESET is always taken.
    milliseconds configWindow{3000};
    bool alwaysConfigurable = false;
    // A RESET powers the hub off for this long before its new window opens,
    // as a real hub is silent while it restarts.
    milliseconds restartTime{0};

    // Bytes of a frame that stays incomplete this long after the last byte
    // arrived are dropped as garbage, so a truncated SET cannot swallow the
    // frames after it. Zero waits for ever.
    milliseconds incompleteTimeout{200};

    // Power and plug, for programs that wait for a hub (read at Start only
    // for powerUpAfter). A hub still powered off takes no frame at all, not
    // even RESET, and sends nothing; it powers up powerUpAfter after Start,
    // or, with powerUpAtFrame set, right after that many frames have arrived
    // (a point of its log rather than of the clock, for tests on a loaded
    // machine), and its configuration window opens then. With vanishOn set,
    // the first frame of that kind makes the hub vanish at once, unanswered,
    // as an adapter pulled out in the middle of an exchange (see Vanish()).
    milliseconds powerUpAfter{0};
    size_t powerUpAtFrame = 0;
    std::optional<FrameKind> vanishOn;
};

// What the log keeps: the last kFramesKept frames and kChunksKept writes,
// and of a garbage frame its first kGarbageBytesKept bytes (a command frame
// is never longer than 108 bytes and is kept whole).
inline constexpr size_t kFramesKept = 4096;
inline constexpr size_t kChunksKept = 4096;
inline constexpr size_t kGarbageBytesKept = 256;

struct ReceivedFrame {
    FrameKind kind;
    Clock::time_point time;  // when the engine completed it
    Bytes bytes;             // as received, command included; garbage cut to kGarbageBytesKept
    bool accepted = false;   // the hub acted on it (SET/GET inside the window, any RESET
                             // while powered)
    Bytes reply;             // what the hub scheduled in answer; empty: no answer
    uint64_t length = 0;     // bytes received in the frame, also those not kept
};

// One write to the master that completed: a reply piece or a Write(). Flood
// bytes are only counted.
struct SentChunk {
    Clock::time_point time;
    Bytes bytes;
};

// Everything a test may observe; WaitUntil hands it to its predicate.
struct HubState {
    std::deque<ReceivedFrame> frames;                      // the last kFramesKept, oldest first
    std::deque<SentChunk> sent;                            // the last kChunksKept, oldest first
    uint64_t framesReceived = 0;                           // every frame, kept or not
    std::array<uint64_t, kFrameKindCount> framesOfKind{};  // indexed by FrameKind
    HubConfigRecord config{};
    Clock::time_point poweredUpAt;  // in the future while the hub is still powered off
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;          // replies, Write() and flood
    uint64_t outputPending = 0;      // scheduled or queued, not yet written (flood included)
    uint64_t floodRemaining = 0;     // flood bytes not yet written
    uint64_t portCloses = 0;         // closes of the port by its programs, as handled
    uint64_t exclusiveReleases = 0;  // TIOCEXCL flags cleared after their last holder went
    bool masterOpen = true;          // false after Vanish() or an engine failure
    std::string failure;             // why the engine stopped serving the master, if it did
};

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
