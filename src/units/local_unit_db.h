// The station's own file of units: a SQLite database in WAL mode, so that
// `marovel-cli units` and the outbox sender read while the station writes.
//
// The file says what it is in its header: application_id "MRVL" and
// user_version, the schema version. A file without them is taken only when
// it is empty (a new database); anything else is refused unchanged ("PATH:
// not a Marovel unit database"), as is a file of a newer schema. An older
// schema is brought up to date step by step, in one transaction, from
// version 1 on:
//   1  units: one row per unit, with an index on the time and on each filter
//   2  outbox: the ids of the units the floor's server has not confirmed;
//      filled with every unit already held, since none was sent before
// Every write is one transaction (BEGIN IMMEDIATE: a file held by another
// program is waited for up to the busy timeout at the start, then refused
// with "PATH: locked by another program"), committed with synchronous=FULL,
// so that a unit reported recorded survives a power cut.
//
// Used by UnitStore (Record, and the outbox sender's own connection) and by
// OpenUnitSource for queries. One thread at a time per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "units/unit_filter.h"
#include "units/unit_record.h"

namespace marovel::units {

class SqliteConnection;
class SqliteStatement;

inline constexpr int kLocalSchemaVersion = 2;
inline constexpr int32_t kLocalApplicationId = 0x4D52564C;  // "MRVL"

class LocalUnitDb {
public:
    enum class Mode {
        kCreate,    // a missing file (and its folders) is made
        kExisting,  // a missing file is an error
    };
    // Raises StoreError.
    LocalUnitDb(const std::string& path, Mode mode, std::chrono::milliseconds busyTimeout);
    ~LocalUnitDb();
    LocalUnitDb(const LocalUnitDb&) = delete;
    LocalUnitDb& operator=(const LocalUnitDb&) = delete;

    const std::string& Path() const;

    // One transaction: each unit not held yet, with its outbox entry; a unit
    // whose id is held already is left as it is (a retried Record). Returns
    // how many were new. The units must be StorableUnit and pass UnitProblem.
    size_t Insert(std::span<const UnitRecord> units);

    // The units the filter asks for, oldest first.
    void Query(const UnitFilter& filter, const std::function<void(const UnitRecord&)>& each);
    // The units whose id starts with prefix, at most `most`.
    std::vector<UnitRecord> FindByIdPrefix(std::string_view prefix, size_t most);
    int64_t UnitCount();

    // The oldest units not yet confirmed by the server, at most `most`.
    std::vector<UnitRecord> OutboxBatch(size_t most);
    // The server has confirmed these: one transaction.
    void OutboxDone(std::span<const std::string> ids);
    int64_t OutboxCount();

private:
    void OpenSchema();
    std::unique_ptr<SqliteConnection> m_db;
    std::unique_ptr<SqliteStatement> m_insertUnit;
    std::unique_ptr<SqliteStatement> m_insertOutbox;
};

}  // namespace marovel::units
