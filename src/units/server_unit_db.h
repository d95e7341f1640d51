// The floor's shared record of units on a PostgreSQL server: the table
// marovel_units, keyed by the unit's id, which every station's outbox sender
// fills and `marovel-cli units --db postgresql://...` reads.
//
// The program makes and updates the server's schema itself (Migrate): its
// version is in marovel_schema, and the steps run under an advisory lock, so
// that stations starting together migrate once. Version 1 is the units
// table with an index on the time and on each filter.
//
// A unit sent twice (its acknowledgement lost on the way back) is stored
// once: inserts are ON CONFLICT (id) DO NOTHING.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "units/pg_connection.h"
#include "units/unit_filter.h"
#include "units/unit_record.h"

namespace marovel::units {

inline constexpr int kServerSchemaVersion = 1;

class ServerUnitDb {
public:
    // Connects; raises StoreError.
    ServerUnitDb(const ServerUrl& server, const PgDeadline& deadline);

    // Makes or updates the schema; refuses a newer one.
    void Migrate(const PgDeadline& deadline);
    // For readers, who change nothing: the schema is there and not newer.
    void CheckReadable(const PgDeadline& deadline);

    // One statement, one transaction: every unit, those held already left as
    // they are. Returns when the server has committed.
    void Insert(std::span<const UnitRecord> units, const PgDeadline& deadline);

    void Query(const UnitFilter& filter, const std::function<void(const UnitRecord&)>& each,
               const PgDeadline& deadline);
    std::vector<UnitRecord> FindByIdPrefix(std::string_view prefix, size_t most,
                                           const PgDeadline& deadline);
    int64_t UnitCount(const PgDeadline& deadline);

private:
    // The schema's version, 0 when there is none.
    int64_t Version(const PgDeadline& deadline);
    const ServerUrl& m_server;
    PgConnection m_connection;
};

}  // namespace marovel::units
