/*
 * Keeps the station's units in a local database file, with an optional server that units are
 * passed on to. OpenStationStore sorts the --db values into one file and one server, falls back to
 * the default file, and wraps the opened unit store. Record passes straight through to that store.
 * Close destroys it, then opens the same file once more to count what still waits for the server.
 * Record must therefore not be called after Close.
 */
#include <chrono>

#include "cli/station_store.h"
#include "units/local_unit_db.h"
#include "units/profile_identity.h"
#include "units/server_url.h"
#include "units/store_defaults.h"
#include "units/store_error.h"
#include "units/unit_store.h"

namespace marovel::cli {
namespace {

class LinuxStationStore : public StationStore {
public:
    LinuxStationStore(std::unique_ptr<units::UnitStore> store, std::string path)
        : m_store(std::move(store)), m_path(std::move(path)) {}

    std::string Record(const units::UnitRecord& unit) override { return m_store->Record(unit); }

    std::string Close() override {
        // A second Close finds the store gone and has nothing to tell.
        if (!m_store) {
            return {};
        }
        // The server's name and the outbox state have to be fetched before the reset below, as
        // they come from the store it destroys.
        const std::string server = m_store->ServerShown();
        units::OutboxState state;
        const std::string failure = m_store->Outbox(state);
        m_store.reset();  // the sender's last try, within its bound
        if (server.empty()) {
            return {};
        }
        // Counted again now that the sender has stopped: what it sent on its
        // way out is no longer waiting.
        int64_t waiting = 0;
        const std::string error = units::Guarded(m_path, [&] {
            units::LocalUnitDb db(m_path, units::LocalUnitDb::Mode::kExisting,
                                  std::chrono::seconds(5));
            waiting = db.OutboxCount();
        });
        if (!error.empty()) {
            return "units: " + error;
        }
        if (waiting == 0) {
            return {};
        }
        // The sender's own last failure explains the wait best; a failure to read the outbox state
        // is given only when there is none.
        const std::string why = !state.lastFailure.empty() ? state.lastFailure : failure;
        return "units: " + std::to_string(waiting) +
               (waiting == 1 ? " unit waits" : " units wait") + " in " + m_path +
               " for the server " + server + (why.empty() ? std::string() : " (" + why + ")") +
               "; sent when the station runs again";
    }

private:
    std::unique_ptr<units::UnitStore> m_store;
    const std::string m_path;
};

}  // namespace

std::unique_ptr<StationStore> OpenStationStore(const std::vector<std::string>& db,
                                               std::string& error) {
    units::StoreOptions options;
    for (const std::string& where : db) {
        // The reference picks the field this value belongs in, so one test catches a second file
        // as well as a second server. "a.sqlite" with one server URL is fine; "a.sqlite" with
        // "b.sqlite" is refused, naming both.
        std::string& slot = units::IsServerUrl(where) ? options.server : options.path;
        if (!slot.empty()) {
            error = units::IsServerUrl(where)
                        ? "--db: one server at most"
                        : "--db: one file at most (" + slot + ", " + where + ")";
            return nullptr;
        }
        slot = where;
    }
    // The default also applies when --db names only a server, because units are kept in a local
    // file in either case.
    if (options.path.empty()) {
        options.path = units::DefaultDatabasePath();
        if (options.path.empty()) {
            error =
                "no folder for the unit database: HOME and XDG_DATA_HOME are unset; give --db FILE";
            return nullptr;
        }
    }
    std::unique_ptr<units::UnitStore> store = units::UnitStore::Open(options, error);
    if (!store) {
        return nullptr;
    }
    return std::make_unique<LinuxStationStore>(std::move(store), options.path);
}

std::string DefaultDatabaseText() {
    return "$XDG_DATA_HOME/marovel/units.sqlite";
}

std::string HostStationName() {
    return units::DefaultStationName();
}

std::string ProfileDigest(const Profile& profile) {
    return units::ProfileSha256(profile);
}

}  // namespace marovel::cli
