/*
 * Writes a record to a hub in up to three steps: skip if nothing would change, send it, then
 * optionally read it back and compare.
 */
#include "exchange/hub_write.h"

#include "config/record_codec.h"

namespace marovel {

// Compares the encoded form, so two records are equal exactly when their encoded bytes are.
bool SameRecord(const HubConfigRecord& a, const HubConfigRecord& b) {
    return RecordBytes(a) == RecordBytes(b);
}

HubWrite WriteRecord(HubSession& session, const HubConfigRecord& held,
                     const HubConfigRecord& target, bool verify) {
    HubWrite write;
    if (SameRecord(held, target)) {
        write.result = WriteResult::kUnchanged;
        return write;
    }
    HubReply answer = session.Set(target);
    if (answer.answer != HubAnswer::kReply) {
        write.failedAt = WriteStep::kSet;
        write.answer = std::move(answer);
        return write;
    }
    if (!verify) {
        write.result = WriteResult::kWritten;
        return write;
    }
    answer = session.Get();
    // SET was already acknowledged here, so a failure means the outcome is unconfirmed, not that
    // the hub kept its old record.
    if (answer.answer != HubAnswer::kReply) {
        write.failedAt = WriteStep::kReadBack;
        write.answer = std::move(answer);
        return write;
    }
    write.readBack = ReplyRecord(answer);
    write.result =
        SameRecord(*write.readBack, target) ? WriteResult::kVerified : WriteResult::kVerifyFailed;
    return write;
}

}  // namespace marovel
