// One provisioned unit as the store keeps it: who, where, when, with which
// profile, what the hub held before and after, and how it ended. The
// provisioning station fills one per unit (NewUnitRecord gives it its id and
// the program's version) and hands it to UnitStore::Record; the queries hand
// the same value back, from the station's file or from the floor's server.
//
// Texts are UTF-8; bytes that are not (a station name from a shell in
// another encoding) are stored as U+FFFD, since the server keeps only UTF-8.
// Times keep milliseconds, in UTC.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/hub_config_record.h"

namespace marovel::units {

using UnitClock = std::chrono::system_clock;
using UnitTime = std::chrono::time_point<UnitClock, std::chrono::milliseconds>;

// "written" (and read back byte for byte), "unchanged" (the hub held the
// profile already), "failed" (exitCode and reason say how and why),
// "interrupted" (the station was stopped during the unit).
enum class UnitResult { kWritten, kUnchanged, kFailed, kInterrupted };
std::string_view ResultName(UnitResult result);
std::optional<UnitResult> ResultOfName(std::string_view name);

struct UnitRecord {
    std::string id;                         // a UUID (unit_id.h), the unit's key everywhere
    UnitTime startedAt;                     // the GET that found the hub
    UnitTime finishedAt;                    // the unit's end
    std::chrono::milliseconds duration{0};  // by the station's steady clock
    std::string station;                    // host name, or the name given
    std::string operatorName;               // "" when not given
    std::string batch;                      // batch or work order; "" when not given
    std::string port;
    std::string byId;           // the port's /dev/serial/by-id name; "" when none
    std::string byPath;         // the port's /dev/serial/by-path name; "" when none
    std::string profileName;    // as the station names its profile (the file's name)
    std::string profileSha256;  // of the profile's canonical text (profile_identity.h); "" none
    std::optional<HubConfigRecord> before;  // none when the hub's answer was no record
    std::optional<HubConfigRecord> after;   // none when not known
    UnitResult result = UnitResult::kFailed;
    int exitCode = 0;    // as marovel-cli's exit codes
    std::string reason;  // why it failed; "" otherwise
    bool reset = false;  // RESET was sent
    std::string programVersion;
};

bool SameUnit(const UnitRecord& a, const UnitRecord& b);

// A record with a new id and this program's version; the caller fills the rest.
UnitRecord NewUnitRecord();

// Why the store cannot take the unit as it is (no id, no station, a
// malformed digest, ...), or "" when it can.
std::string UnitProblem(const UnitRecord& unit);

// The unit as the store keeps it: every text valid UTF-8 without NUL.
UnitRecord StorableUnit(UnitRecord unit);

}  // namespace marovel::units
