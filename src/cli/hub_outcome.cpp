/*
 * Turns the outcome of an exchange with the hub into an exit code and an English sentence.
 * AwaitFailureText and StepFailureText choose by reply.answer first; for an invalid answer the
 * flaw and the lateness decide the wording, and BytesText quotes what arrived. Differing and
 * unusual bytes are found by a test per record offset, which RecordOffsetRuns turns into ranges,
 * so both read alike in messages. No state is kept between calls.
 */
#include "cli/hub_outcome.h"

#include <cstddef>
#include <cstdio>
#include <span>

#include "cli/exit_codes.h"
#include "config/hex_text.h"
#include "config/record_codec.h"
#include "config/record_plausibility.h"
#include "config/record_text.h"

namespace marovel::cli {
namespace {

std::string Ms(std::chrono::milliseconds time) {
    return std::to_string(time.count()) + " ms";
}

// "late, 250 ms after it (a reply is due within 200 ms), " for a late reply.
std::string Lateness(const HubReply& reply) {
    return reply.late ? "late, " + Ms(reply.lastByteAfter) + " after it (a reply is due within " +
                            Ms(kReplyWait) + "), "
                      : "";
}

// Ends in a colon and a space because BytesText follows it, for GET and for SET alike.
constexpr const char* kEarlierReplyText =
    "bytes of an earlier reply were still arriving, so no reply is taken from them: ";

}  // namespace

int ExitCodeOf(HubAnswer answer) {
    switch (answer) {
        case HubAnswer::kReply:
            return kExitSuccess;
        case HubAnswer::kSilent:
            return kExitNoAnswer;
        case HubAnswer::kInvalid:
            return kExitBadReply;
        case HubAnswer::kPortGone:
            return kExitPortUnavailable;
        // 130 whichever signal came; the signal's own code is kept by InterruptWatch::ExitCode().
        case HubAnswer::kStopped:
            return kExitInterrupted;
    }
    return kExitBadReply;
}

std::string OpenFailureText(const LinkFailure& failure) {
    return "cannot open the port: " + LinkFailureText(failure, TextLanguage::kEnglish);
}

std::string BytesText(std::span<const uint8_t> bytes) {
    constexpr size_t kShown = 32;
    const bool cut = bytes.size() > kShown;
    // first() must not ask for more than the span holds, hence the choice. With 40 bytes the text
    // says "40 bytes: ", shows 32 of them and marks both the hex and the printable part as cut.
    const auto shown = bytes.first(cut ? kShown : bytes.size());
    const std::string hex = HexBytes(shown);
    const std::string printable = PrintableBytes(shown);
    return std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte: " : " bytes: ") + hex +
           (cut ? " ..." : "") + " (\"" + printable + (cut ? "..." : "") + "\")";
}

std::string AwaitFailureText(const HubReply& reply, double waitSeconds) {
    char seconds[32];
    // %g drops trailing zeros: 30.0 gives "30" and 2.5 gives "2.5".
    std::snprintf(seconds, sizeof seconds, "%g", waitSeconds);
    switch (reply.answer) {
        case HubAnswer::kSilent:
            return std::string("no answer within ") + seconds +
                   " s; the hub answers only in the first 3 s after power-up, so power it up "
                   "while marovel-cli waits";
        case HubAnswer::kInvalid:
            return NotARecordText(reply);
        case HubAnswer::kPortGone:
            return "the port has gone (adapter unplugged?)";
        case HubAnswer::kStopped:
            return "interrupted";
        // A reply is no failure, so its text is empty.
        case HubAnswer::kReply:
            break;
    }
    return {};
}

// The flaw is tested before the lateness: a kUnusualLate reply holds a whole record, and the late
// text further down would deny that. ReplyRecord is called for that flaw alone.
std::string NotARecordText(const HubReply& reply) {
    switch (reply.flaw) {
        case ReplyFlaw::kEarlierReply:
            return std::string("the answer to GET is not whole: ") + kEarlierReplyText +
                   BytesText(reply.bytes);
        case ReplyFlaw::kUnusualLate:
            return "the hub answered GET " + Lateness(reply) +
                   "with a record that is unusual at record bytes " +
                   UnusualOffsets(ReplyRecord(reply)) +
                   "; an answer that late is taken only when it is a plausible record";
        case ReplyFlaw::kNone:
            break;
    }
    if (reply.late) {
        return "the hub answered GET " + Lateness(reply) +
               "and not with a whole record: " + BytesText(reply.bytes);
    }
    return "the answer to GET is not a hub's record: " + BytesText(reply.bytes);
}

// Any step other than kSet is worded as the read-back.
std::string StepFailureText(WriteStep step, const HubReply& reply) {
    const bool set = step == WriteStep::kSet;
    switch (reply.answer) {
        case HubAnswer::kSilent:
            return set ? "no OK within " + Ms(kReplyPeriod) +
                             " of SET: the hub's configuration window may have closed; power "
                             "it up again and repeat"
                       : "the hub took the write (OK) but did not answer the read-back within " +
                             Ms(kReplyPeriod) + "; power it up again and compare with diff";
        case HubAnswer::kInvalid:
            // The read-back is judged as an answer to GET, so NotARecordText explains it; below
            // this point the step is SET.
            if (!set) {
                return "the read-back failed: " + NotARecordText(reply);
            }
            if (reply.flaw == ReplyFlaw::kEarlierReply) {
                return std::string("the answer to SET is not whole: ") + kEarlierReplyText +
                       BytesText(reply.bytes);
            }
            // Lateness is empty for a prompt reply, which leaves "the hub answered SET with ...".
            return "the hub answered SET " + Lateness(reply) + "with " + BytesText(reply.bytes) +
                   ", not OK";
        case HubAnswer::kPortGone:
            return std::string("the port has gone (adapter unplugged?) during ") +
                   (set ? "SET" : "the read-back");
        case HubAnswer::kStopped:
            return set ? "interrupted during SET" : "interrupted before the read-back";
        case HubAnswer::kReply:
            break;
    }
    return {};
}

std::string DifferingOffsets(const HubConfigRecord& a, const HubConfigRecord& b) {
    const auto left = RecordBytes(a);
    const auto right = RecordBytes(b);
    return RecordOffsetRuns([&](size_t i) { return left[i] != right[i]; });
}

// Whatever still differs from the target once the given fields are copied over is a change the
// profile does not name. If an interval the profile gives and a reserved byte both change, only
// the reserved byte's offset is returned.
std::string UnnamedChanges(const HubConfigRecord& held, const HubConfigRecord& target,
                           const Profile& profile) {
    // The held bytes with the given fields' bytes taken from the target.
    auto named = RecordBytes(held);
    const auto written = RecordBytes(target);
    for (int field = 0; field < kProfileFieldCount; ++field) {
        if (!profile.given[static_cast<size_t>(field)]) {
            continue;
        }
        if (IsListField(field)) {
            // A list field is one byte, found by port and then by list: port 1, list 2 lies at hub
            // + sizeof(PortFormat) + 2. This holds only while ListOfField's numbers follow the
            // byte order within PortFormat.
            const size_t at = offsetof(HubConfigRecord, hub) +
                              sizeof(PortFormat) * static_cast<size_t>(PortOfField(field)) +
                              static_cast<size_t>(ListOfField(field));
            named[at] = written[at];
        } else {
            // Every field that is not a list field is taken for a two-byte interval, numbered from
            // kForwardIntervalField: the next field lies 2 bytes further on. A new kind of field
            // needs a branch of its own, or the wrong bytes are copied here.
            const size_t at = offsetof(HubConfigRecord, forwardInterval) +
                              2 * static_cast<size_t>(field - kForwardIntervalField);
            named[at] = written[at];
            named[at + 1] = written[at + 1];
        }
    }
    return DifferingOffsets(RecordFromBytes(named), target);
}

std::string UnusualOffsets(const HubConfigRecord& record) {
    const auto unusual = UnusualBytes(record);
    return RecordOffsetRuns([&unusual](size_t i) { return unusual[i]; });
}

// Meant for a record with unusual bytes; for a plausible one the list of offsets in the sentence
// would be empty.
std::string UnusualRecordRefusal(const HubConfigRecord& held) {
    return "the hub holds a record that is unusual at record bytes " + UnusualOffsets(held) +
           "; positions outside their lists, reserved bytes that are not zero and a "
           "multi-master flag other than 0 or 1 are not what a hub holds after a write, and may "
           "be bytes misread from the line. Nothing written; --accept-unusual-record writes over "
           "it all the same";
}

std::string RecordHex(const HubConfigRecord& record) {
    // The empty separator runs the digits together, two for each of the 104 bytes.
    return HexBytes(RecordBytes(record), "");
}

}  // namespace marovel::cli
