/*
 * Renders one engine action as a line of text. ActionText picks a branch by the type the variant
 * holds, and that branch adds the action's own data, passing enum values, replies, frames and time
 * points through the small helpers above it. Nothing is kept between calls, so the text depends on
 * the action alone.
 */
#include "exchange/engine_actions.h"

#include <type_traits>

namespace marovel {
namespace {

// With no default case, a compiler can warn when an enumerator is added without a name; a value
// outside the enum falls through to "?".
std::string NoticeName(Notice notice) {
    switch (notice) {
        case Notice::kOpenFailed:
            return "open failed";
        case Notice::kSetFailed:
            return "set failed";
        case Notice::kRestartDone:
            return "restart done";
        case Notice::kReadFailed:
            return "read failed";
        case Notice::kReadDone:
            return "read done";
    }
    return "?";
}

std::string AnswerName(HubAnswer answer) {
    switch (answer) {
        case HubAnswer::kReply:
            return "reply";
        case HubAnswer::kSilent:
            return "silent";
        case HubAnswer::kInvalid:
            return "invalid";
        case HubAnswer::kPortGone:
            return "port gone";
        case HubAnswer::kStopped:
            return "stopped";
    }
    return "?";
}

// Each name brings its own leading comma, so kNone adds nothing when ReplyText joins it to the
// answer.
std::string FlawName(ReplyFlaw flaw) {
    switch (flaw) {
        case ReplyFlaw::kNone:
            return "";
        case ReplyFlaw::kEarlierReply:
            return ", earlier reply";
        case ReplyFlaw::kUnusualLate:
            return ", unusual late record";
    }
    return "?";
}

// An invalid, late reply of 3 bytes with kEarlierReply and a clean line gives "invalid, earlier
// reply, 3 bytes, late".
std::string ReplyText(const HubReply& reply) {
    return AnswerName(reply.answer) + FlawName(reply.flaw) + ", " +
           std::to_string(reply.bytes.size()) + " bytes" + (reply.late ? ", late" : "") +
           (reply.cleanLine ? "" : ", line not clean");
}

// Letters as they are, other bytes as their count: "SET +104 bytes".
std::string FrameText(const std::vector<uint8_t>& bytes) {
    std::string text;
    size_t letters = 0;
    // The bound is tested before the byte is read, so an empty or all-letter frame ends the loop
    // safely. The first byte that is not a capital ends the run, and capitals after it are only
    // counted: O, K, 0, A gives "OK +2 bytes".
    while (letters < bytes.size() && bytes[letters] >= 'A' && bytes[letters] <= 'Z') {
        text += static_cast<char>(bytes[letters++]);
    }
    if (letters < bytes.size()) {
        text += " +" + std::to_string(bytes.size() - letters) + " bytes";
    }
    return text;
}

// Counted from the steady clock's epoch, so it is no time of day and only differences between two
// values mean anything. Part milliseconds are cut: 1999 microseconds gives "1 ms".
std::string Ms(std::chrono::steady_clock::time_point at) {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch())
                   .count()) +
           " ms";
}

}  // namespace

std::string ActionText(const Action& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            // The visitor receives a const reference; A has both stripped, otherwise no comparison
            // with a plain action type would match.
            if constexpr (std::is_same_v<A, ClosePort>) {
                return "ClosePort";
            } else if constexpr (std::is_same_v<A, OpenPort>) {
                return "OpenPort";
            } else if constexpr (std::is_same_v<A, SendFrame>) {
                return "SendFrame " + FrameText(a.bytes);
            } else if constexpr (std::is_same_v<A, StartTimer>) {
                return "StartTimer " + std::to_string(a.id) + " " +
                       std::to_string(a.period.count()) + " ms";
            } else if constexpr (std::is_same_v<A, StopTimer>) {
                return "StopTimer " + std::to_string(a.id);
            } else if constexpr (std::is_same_v<A, ShowNotice>) {
                return "ShowNotice " + NoticeName(a.notice);
            } else if constexpr (std::is_same_v<A, AskRestart>) {
                return "AskRestart";
            } else if constexpr (std::is_same_v<A, ApplyRecord>) {
                return "ApplyRecord";
            } else if constexpr (std::is_same_v<A, EnableIdleControls>) {
                // The explicit string is needed because two character pointers cannot be added.
                return std::string("EnableIdleControls ") + (a.enable ? "on" : "off");
            } else if constexpr (std::is_same_v<A, WakeAt>) {
                return "WakeAt " + Ms(a.at);
            } else if constexpr (std::is_same_v<A, Listening>) {
                return "Listening until " + Ms(a.until);
            } else if constexpr (std::is_same_v<A, Unanswered>) {
                return "Unanswered " + ReplyText(a.reply);
            } else {
                // Done is what remains. A new action with a HubReply named reply would also land
                // here and be printed as Done, so give it a branch.
                return "Done " + ReplyText(a.reply);
            }
        },
        action);
}

}  // namespace marovel
