// Where the station keeps its units beyond the --log file: the unit store
// (src/units) on Linux, station_store_linux.cpp; on Windows, which has no
// build of SQLite or libpq, station_store_win32.cpp says the database is not
// available and the station keeps its JSON-lines log alone. CMake picks the
// file. Used by provision (device_commands.cpp) and the units command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/profile.h"
#include "units/unit_record.h"

namespace marovel::cli {

class StationStore {
public:
    virtual ~StationStore() = default;
    // "" once the unit is committed, or why it is not recorded.
    virtual std::string Record(const units::UnitRecord& unit) = 0;
    // Ends the store (the outbox sender sends what it can within its bound);
    // a line to tell when units are left for the server, else "".
    virtual std::string Close() = 0;
};

// The store that --db names (none given: the default file). Null with error
// set when it cannot be opened; null with error empty where the platform
// keeps no store and none was asked for.
std::unique_ptr<StationStore> OpenStationStore(const std::vector<std::string>& db,
                                               std::string& error);

// The default file, as help texts name it.
std::string DefaultDatabaseText();
// The host name; "" when the system gives none.
std::string HostStationName();
// The SHA-256 of the profile's canonical text; "" where it is not worked out.
std::string ProfileDigest(const Profile& profile);

}  // namespace marovel::cli
