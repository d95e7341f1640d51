// What a hub's answer, or the lack of one, means to a user and to a script:
// one line of text and the exit code (exit_codes.h). Shared by the commands
// that talk to one hub at a time and by the provisioning station.
#pragma once

#include <span>
#include <string>

#include "config/hub_config_record.h"
#include "config/profile.h"
#include "exchange/hub_session.h"
#include "exchange/hub_write.h"
#include "link/link_failure.h"

namespace marovel::cli {

// kReply 0; kSilent 4; kInvalid 5; kPortGone 3; kStopped 130.
int ExitCodeOf(HubAnswer answer);

// "cannot open the port: busy, held by PID 1234 (minicom)"
std::string OpenFailureText(const LinkFailure& failure);

// Why waiting for the hub's record failed, after waitSeconds.
std::string AwaitFailureText(const HubReply& reply, double waitSeconds);

// Why an invalid answer to GET is not the hub's record: wrong bytes, bytes
// of an earlier reply, or an answer that came late and is of no use.
std::string NotARecordText(const HubReply& reply);

// The record bytes that make a record unusual (record_plausibility.h), as
// ranges; empty for a plausible record.
std::string UnusualOffsets(const HubConfigRecord& record);

// Why a write does not go ahead on an unusual record it would be built on.
std::string UnusualRecordRefusal(const HubConfigRecord& held);

// Why a step of a write failed after the hub had answered GET.
std::string StepFailureText(WriteStep step, const HubReply& reply);

// Received bytes for a message: `5 bytes: 45 52 52 0D 0A ("ERR..")`, the
// hex cut after 32 bytes.
std::string BytesText(std::span<const uint8_t> bytes);

// The offsets at which two records differ, as ranges: "3, 20-31".
std::string DifferingOffsets(const HubConfigRecord& a, const HubConfigRecord& b);

// The record bytes that writing target over held changes beyond the value
// bytes of the fields the profile gives (reserved bytes, a multi-master flag
// other than 0 or 1), as ranges; empty when there are none.
std::string UnnamedChanges(const HubConfigRecord& held, const HubConfigRecord& target,
                           const Profile& profile);

// The record as 208 hex digits, for logs and JSON.
std::string RecordHex(const HubConfigRecord& record);

}  // namespace marovel::cli
