// What a simulated hub shows to those who watch it: its log of frames
// received and writes made, its running totals, its configuration and power.
// HubModel keeps one HubState up to date; HubSimulator hands copies to tests
// and passes it to their WaitUntil predicates.
//
// The log keeps the most recent entries and running totals, so that a long
// run or a flood of junk on the line cannot grow the simulator's memory
// without bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "config/hub_config_record.h"
#include "hubsim/frame_parser.h"
#include "hubsim/hub_behaviour.h"

namespace marovel::hubsim {

// What the log keeps: the last kFramesKept frames and kChunksKept writes,
// and of a garbage frame its first kGarbageBytesKept bytes (a command frame
// is never longer than 108 bytes and is kept whole).
inline constexpr size_t kFramesKept = 4096;
inline constexpr size_t kChunksKept = 4096;
inline constexpr size_t kGarbageBytesKept = 256;

struct ReceivedFrame {
    FrameKind kind;
    Clock::time_point time;  // when the hub completed it
    Bytes bytes;             // as received, command included; garbage cut to kGarbageBytesKept
    bool accepted = false;   // the hub acted on it (SET/GET inside the window, any RESET
                             // while powered)
    Bytes reply;             // what the hub scheduled in answer; empty: no answer
    uint64_t length = 0;     // bytes received in the frame, also those not kept
};

// One write to the line that completed: a reply piece or a Write(). Flood
// bytes are only counted.
struct SentChunk {
    Clock::time_point time;
    Bytes bytes;
};

// Everything a test may observe; HubSimulator::WaitUntil hands it to its
// predicate.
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

}  // namespace marovel::hubsim
