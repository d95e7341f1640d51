// Writing a record into a hub that has just answered GET with the record it
// holds: the step of marovel-cli's write and of each unit it provisions, done
// at once after that answer, inside the same configuration window.
//
// A hub that already holds the record byte for byte is not written again: a
// write costs the hub a store of its configuration, and a station logs such
// a unit as unchanged. Otherwise SET goes out and exactly "OK" must come
// back; then, when asked, GET reads the record back, and it must be the one
// written, byte for byte.
#pragma once

#include <optional>

#include "config/hub_config_record.h"
#include "exchange/hub_session.h"

namespace marovel {

enum class WriteResult {
    kUnchanged,     // the hub held the record already: nothing sent
    kWritten,       // SET answered "OK", not read back
    kVerified,      // and read back byte for byte
    kVerifyFailed,  // read back, and it differs
    kFailed,        // a step got no valid answer (failedAt, answer)
};

enum class WriteStep { kNone, kSet, kReadBack };

struct HubWrite {
    WriteResult result = WriteResult::kFailed;
    WriteStep failedAt = WriteStep::kNone;
    HubReply answer;                          // the answer that failed the step
    std::optional<HubConfigRecord> readBack;  // what GET returned after the write
};

HubWrite WriteRecord(HubSession& session, const HubConfigRecord& held,
                     const HubConfigRecord& target, bool verify);

bool SameRecord(const HubConfigRecord& a, const HubConfigRecord& b);

}  // namespace marovel
