// What the engine (hub_engine.h) asks its driver to do. Each event handed to
// the engine returns a list of these, which the driver carries out in order;
// some answer back (an open, a write, the restart question), and the answer
// is handed to the engine in turn.
//
// The window carries out the port, timer, notice, question, record and
// control actions; HubSession (marovel-cli) the frames and wake-ups, and
// takes Done as the end of the request or poll it is running.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "config/hub_config_record.h"
#include "exchange/hub_reply.h"

namespace marovel {

// The window's notices (their texts belong to the window).
enum class Notice {
    kOpenFailed,   // the port cannot be opened
    kSetFailed,    // no "OK" at the check
    kRestartDone,  // RESET has gone out
    kReadFailed,   // no record by the 20th check
    kReadDone,     // the record is in the form
};

// Closes the link if one is open.
struct ClosePort {
    bool operator==(const ClosePort&) const = default;
};
// Opens the chosen port with the hub's line settings; the driver answers
// with HubEngine::OnOpened.
struct OpenPort {
    bool operator==(const OpenPort&) const = default;
};
// Writes the bytes; HubSession answers with HubEngine::OnSent, the window
// does not look at the result.
struct SendFrame {
    std::vector<uint8_t> bytes;
    bool operator==(const SendFrame&) const = default;
};
// Starts window timer id with the period, restarting it when it runs.
struct StartTimer {
    uintptr_t id;
    std::chrono::milliseconds period;
    bool operator==(const StartTimer&) const = default;
};
struct StopTimer {
    uintptr_t id;
    bool operator==(const StopTimer&) const = default;
};
// A modal notice with an OK button; it returns once dismissed.
struct ShowNotice {
    Notice notice;
    bool operator==(const ShowNotice&) const = default;
};
// The restart question; the driver answers with HubEngine::OnRestartAnswer.
struct AskRestart {
    bool operator==(const AskRestart&) const = default;
};
// Shows a record received from the hub in the form.
struct ApplyRecord {
    std::array<uint8_t, kRecordSize> record;
    bool operator==(const ApplyRecord&) const = default;
};
// Enables or disables what may run only while no exchange does (Set, Read,
// Restore and the profile items of the window menu).
struct EnableIdleControls {
    bool enable;
    bool operator==(const EnableIdleControls&) const = default;
};
// Hand the engine HubEngine::OnWake at `at`, or sooner when the reply
// settles (HubEngine::ReplySettled) or a stop comes (HubEngine::OnStop).
struct WakeAt {
    std::chrono::steady_clock::time_point at;
    bool operator==(const WakeAt&) const = default;
};
// A poll slot listens until `until` instead of sending GET: bytes of an
// earlier reply may still be arriving.
struct Listening {
    std::chrono::steady_clock::time_point until;
    bool operator==(const Listening&) const = default;
};
// An answer to GET after which polling goes on.
struct Unanswered {
    HubReply reply;
    bool operator==(const Unanswered&) const = default;
};
// The request, listen or poll has ended with this reply.
struct Done {
    HubReply reply;
    bool operator==(const Done&) const = default;
};

using Action =
    std::variant<ClosePort, OpenPort, SendFrame, StartTimer, StopTimer, ShowNotice, AskRestart,
                 ApplyRecord, EnableIdleControls, WakeAt, Listening, Unanswered, Done>;
using Actions = std::vector<Action>;

// One line for a test's message or a trace: "SendFrame GET", "StartTimer 1000 200 ms".
std::string ActionText(const Action& action);

}  // namespace marovel
