/*
 * Commits units to a local SQLite file and leaves their sending to a separate sender. Record
 * checks the unit, repairs its texts, inserts it under the lock and only then wakes the sender.
 * Without a server there is no sender, and the store works on the file alone.
 */
#include "units/unit_store.h"

#include "units/local_unit_db.h"
#include "units/store_error.h"

namespace marovel::units {

std::unique_ptr<UnitStore> UnitStore::Open(const StoreOptions& options, std::string& error) {
    std::unique_ptr<UnitStore> store(new UnitStore());
    store->m_path = options.path;
    if (!options.server.empty() && !IsServerUrl(options.server)) {
        // Not echoed: a connection string of another form may hold a password.
        error = "the server is named by a URL: postgresql://[user[:password]@]host[:port]/database";
        return nullptr;
    }
    error = Guarded(options.path, [&] {
        // The local database comes first, so no sender is made for a file that cannot be opened.
        store->m_local = std::make_unique<LocalUnitDb>(options.path, LocalUnitDb::Mode::kCreate,
                                                       options.busyTimeout);
        if (!options.server.empty()) {
            store->m_sender =
                std::make_unique<OutboxSender>(options.path, options.busyTimeout, options.server,
                                               options.sender, options.observer);
        }
    });
    if (!error.empty()) {
        return nullptr;
    }
    return store;
}

// Defined here because the header only declares LocalUnitDb, and unique_ptr needs the complete
// type to delete it.
UnitStore::~UnitStore() = default;

std::string UnitStore::Record(const UnitRecord& unit) {
    if (const std::string problem = UnitProblem(unit); !problem.empty()) {
        return m_path + ": the unit is not recorded: " + problem;
    }
    const UnitRecord storable = StorableUnit(unit);
    std::string error;
    {
        // Held for the insert alone; the check and the repair touch no shared state.
        std::lock_guard lock(m_mutex);
        error = Guarded(m_path, [&] { m_local->Insert(std::span(&storable, 1)); });
    }
    if (!error.empty()) {
        return error + "; the unit is not recorded";
    }
    if (m_sender) {
        m_sender->Wake();
    }
    return {};
}

std::string UnitStore::Outbox(OutboxState& state) {
    std::lock_guard lock(m_mutex);
    return Guarded(m_path, [&] {
        // Read before the other fields are set, so a failed count leaves state as the caller
        // passed it.
        state.waiting = m_local->OutboxCount();
        state.sent = m_sender ? m_sender->Sent() : 0;
        state.lastFailure = m_sender ? m_sender->LastFailure() : std::string();
    });
}

std::string UnitStore::ServerShown() const {
    return m_sender ? m_sender->Server().Shown() : std::string();
}

}  // namespace marovel::units
