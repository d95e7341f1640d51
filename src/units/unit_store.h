// The station's store of units: what the provisioning station calls for
// each unit it finishes.
//
//   std::string error;
//   auto store = UnitStore::Open({.path = DefaultDatabasePath(),
//                                 .server = "postgresql://line@db/floor"}, error);
//   UnitRecord unit = NewUnitRecord();  ... filled in ...
//   if (std::string failure = store->Record(unit); !failure.empty()) { keep the unit }
//
// Record commits the unit to the station's SQLite file (one transaction,
// synced) before it returns, and queues it for the floor's server when one
// is named. It never touches the network: the outbox sender (a thread the
// store owns) does that, and its state can be asked for at any time.
// Record may be called from several threads; it is safe to call again with
// the same unit after a failure (a unit already held is kept once).
//
// Opening fails, with one line naming the file, when the file is not a unit
// database, is of a newer schema, is damaged, or stays locked by another
// program for the busy timeout; nothing in it is changed then. Opening does
// not contact the server; a server URL that libpq would refuse is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "units/outbox_sender.h"
#include "units/unit_record.h"

namespace marovel::units {

class LocalUnitDb;

struct StoreOptions {
    std::string path;    // the SQLite file, made when missing
    std::string server;  // postgresql://... or "" for none
    std::chrono::milliseconds busyTimeout{5000};
    SenderTiming sender;
    SenderObserver observer;  // on the sender's thread
};

struct OutboxState {
    int64_t waiting = 0;      // units in the outbox
    int64_t sent = 0;         // units this store's sender has had confirmed
    std::string lastFailure;  // the latest try's failure, "" after a success
};

class UnitStore {
public:
    // Null with error set when the store cannot be opened.
    static std::unique_ptr<UnitStore> Open(const StoreOptions& options, std::string& error);
    ~UnitStore();  // stops the sender, flushing within its bound
    UnitStore(const UnitStore&) = delete;
    UnitStore& operator=(const UnitStore&) = delete;

    // "" once the unit is committed locally, or why it is not recorded.
    std::string Record(const UnitRecord& unit);

    // "" or why the outbox could not be read; state filled.
    std::string Outbox(OutboxState& state);

    const std::string& Path() const { return m_path; }
    // The server's URL without its password; "" without a server.
    std::string ServerShown() const;

private:
    UnitStore() = default;
    std::string m_path;
    std::mutex m_mutex;  // the writer connection, one thread at a time
    std::unique_ptr<LocalUnitDb> m_local;
    std::unique_ptr<OutboxSender> m_sender;  // after m_local: stopped first
};

}  // namespace marovel::units
