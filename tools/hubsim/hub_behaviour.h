// What a simulated hub is told to do. The defaults are the real hub; tests
// turn the knobs to script late, missing, wrong or split answers, a hub that
// restarts slowly, powers up late or vanishes. HubModel follows a Behaviour;
// HubSimulator and marovel-hubsim hand one in.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "hubsim/frame_parser.h"
#include "hubsim/hub_records.h"

namespace marovel::hubsim {

// The hub's times are points of this clock; HubModel is handed them, and
// its tests make them up.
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

    // Power and plug, for programs that wait for a hub (read at start only
    // for powerUpAfter). A hub still powered off takes no frame at all, not
    // even RESET, and sends nothing; it powers up powerUpAfter after its
    // start, or, with powerUpAtFrame set, right after that many frames have
    // arrived (a point of its log rather than of the clock, for tests on a
    // loaded machine), and its configuration window opens then. With
    // vanishOn set, the first frame of that kind makes the hub vanish at
    // once, unanswered, as an adapter pulled out in the middle of an
    // exchange (see HubSimulator::Vanish()).
    milliseconds powerUpAfter{0};
    size_t powerUpAtFrame = 0;
    std::optional<FrameKind> vanishOn;
};

}  // namespace marovel::hubsim
