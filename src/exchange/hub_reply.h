// What a request to the hub got back, as marovel-cli judges it: the awaited
// reply, silence, bytes that are not the reply (and why), a port that has
// gone, or a stop. The engine (hub_engine.h) makes these judgements; the
// command line words them (cli/hub_outcome.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "config/hub_config_record.h"

namespace marovel {

enum class HubAnswer {
    kReply,     // the awaited reply: "OK", or a 104-byte record
    kSilent,    // nothing in the period
    kInvalid,   // bytes that are not the awaited reply
    kPortGone,  // the port refused the frame, or its node has gone
    kStopped,   // the stop token was triggered
};

// Why a kInvalid is not the awaited reply, beyond its bytes.
enum class ReplyFlaw {
    kNone,          // wrong bytes, too few or too many
    kEarlierReply,  // bytes of an earlier reply were still arriving
    kUnusualLate,   // a record that came late and is not plausible
};

struct HubReply {
    HubAnswer answer = HubAnswer::kSilent;
    std::vector<uint8_t> bytes;  // what arrived for this request
    ReplyFlaw flaw = ReplyFlaw::kNone;
    // When the last of bytes arrived, from the request; late when that was
    // past kReplyWait.
    std::chrono::milliseconds lastByteAfter{0};
    bool late = false;
    // The line was clean when the request went out (request_reply.h).
    bool cleanLine = true;

    bool operator==(const HubReply&) const = default;
};

// Judges the answers to GET while a hub is awaited. A record, a port that has
// gone and a stop settle the wait; silence does not. One invalid answer may
// be noise from a hub powering up; kInvalidAnswersToSettle in a row settle
// it. Bytes heard while listening count as an invalid answer; a quiet listen
// is no answer and is not passed in.
class AnswerStreak {
public:
    bool Settles(const HubReply& reply);

private:
    int m_invalid = 0;
};

// The record in a GET's kReply.
HubConfigRecord ReplyRecord(const HubReply& reply);

}  // namespace marovel
