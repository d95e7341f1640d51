/*
 * Stores unit records in PostgreSQL, reads them back and keeps the tables' schema version. A
 * writer calls Migrate before Insert; a reader can call CheckReadable, which creates nothing,
 * before it queries. The insert list, the select list, the order in which Insert adds parameters
 * and the column numbers in UnitOfRow follow one column order and must change together. Times go
 * in as UTC text and come back as epoch milliseconds; hub records travel as hex. Nothing is
 * retried here: exceptions pass to the caller.
 */
#include "units/server_unit_db.h"

#include <algorithm>

#include "config/hex_text.h"
#include "config/record_codec.h"
#include "units/store_error.h"
#include "units/unit_time.h"

namespace marovel::units {
namespace {

// kSchemaSteps[v - 1] takes the server from version v - 1 to v; once
// released a step never changes.
constexpr const char* kSchemaSteps[] = {
    R"sql(
CREATE TABLE marovel_schema (version integer NOT NULL);
INSERT INTO marovel_schema (version) VALUES (0);
CREATE TABLE marovel_units (
    id uuid PRIMARY KEY,
    started_at timestamptz NOT NULL,
    finished_at timestamptz NOT NULL,
    duration_ms bigint NOT NULL CHECK (duration_ms >= 0),
    station text NOT NULL,
    operator text,
    batch text,
    port text NOT NULL,
    by_id text,
    by_path text,
    profile_name text,
    profile_sha256 text CHECK (profile_sha256 ~ '^[0-9a-f]{64}$'),
    before bytea CHECK (octet_length(before) = 104),
    after bytea CHECK (octet_length(after) = 104),
    result text NOT NULL CHECK (result IN ('written', 'unchanged', 'failed', 'interrupted')),
    exit_code integer NOT NULL,
    reason text,
    reset boolean NOT NULL,
    program_version text NOT NULL,
    received_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX marovel_units_by_time ON marovel_units (finished_at);
CREATE INDEX marovel_units_by_station ON marovel_units (station, finished_at);
CREATE INDEX marovel_units_by_result ON marovel_units (result, finished_at);
CREATE INDEX marovel_units_by_batch ON marovel_units (batch, finished_at);
CREATE INDEX marovel_units_by_profile_name ON marovel_units (profile_name, finished_at);
CREATE INDEX marovel_units_by_profile_sha256 ON marovel_units (profile_sha256, finished_at);
)sql",
};
// Adding a step without raising the version, or the reverse, stops the build.
static_assert(std::size(kSchemaSteps) == kServerSchemaVersion);

// Taken by every migrating station: "MRVL".
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(1297241676)";

// Must equal the number of names in kInsertColumns and of parameters Insert adds for a unit,
// because the placeholder numbers are computed from it. received_at is not among them: the server
// fills it in.
constexpr int kColumnCount = 19;
constexpr std::string_view kInsertColumns =
    "id, started_at, finished_at, duration_ms, station, operator, batch, port, by_id, by_path, "
    "profile_name, profile_sha256, before, after, result, exit_code, reason, reset, "
    "program_version";
// Same order as kInsertColumns. Times are turned into whole milliseconds, which PgRow::Integer can
// parse.
constexpr std::string_view kSelectColumns =
    "id::text, (extract(epoch FROM started_at) * 1000)::bigint, "
    "(extract(epoch FROM finished_at) * 1000)::bigint, duration_ms, station, operator, batch, "
    "port, by_id, by_path, profile_name, profile_sha256, before, after, result, exit_code, "
    "reason, reset, program_version";

// Empty text is stored as NULL and reads back as "". For profile_sha256 this is required: its
// CHECK refuses an empty string but lets NULL pass.
std::optional<std::string> Nullable(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// bytea in its text form: \x and two hex digits a byte.
std::optional<std::string> RecordParameter(const std::optional<HubConfigRecord>& record) {
    if (!record) {
        return std::nullopt;
    }
    return "\\x" + HexBytes(RecordBytes(*record), "");
}

// -1 marks a character that is no hex digit; 'b' gives 1 + 10 = 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reverses RecordParameter. NULL, a wrong length or a bad digit gives no record instead of failing
// the whole query.
std::optional<HubConfigRecord> RecordColumn(const PgRow& row, int column) {
    const std::string text = row.Text(column);
    // The prefix takes two characters and each byte two more: the 104 bytes the table demands make
    // 210.
    if (row.IsNull(column) || text.size() != 2 + 2 * kRecordSize || !text.starts_with("\\x")) {
        return std::nullopt;
    }
    std::array<uint8_t, kRecordSize> bytes;
    for (size_t i = 0; i < kRecordSize; ++i) {
        const int high = HexValue(text[2 + 2 * i]);
        const int low = HexValue(text[3 + 2 * i]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Text starting \x4f has '4' at 2 and 'f' at 3, so the first byte is 4 << 4 | 15 = 79.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return RecordFromBytes(bytes);
}

// The numbers are positions in kSelectColumns; inserting a column there shifts the ones after it.
UnitRecord UnitOfRow(const PgRow& row) {
    UnitRecord unit;
    unit.id = row.Text(0);
    unit.startedAt = UnitTimeOfMs(row.Integer(1));
    unit.finishedAt = UnitTimeOfMs(row.Integer(2));
    unit.duration = std::chrono::milliseconds(row.Integer(3));
    unit.station = row.Text(4);
    unit.operatorName = row.Text(5);
    unit.batch = row.Text(6);
    unit.port = row.Text(7);
    unit.byId = row.Text(8);
    unit.byPath = row.Text(9);
    unit.profileName = row.Text(10);
    unit.profileSha256 = row.Text(11);
    unit.before = RecordColumn(row, 12);
    unit.after = RecordColumn(row, 13);
    // A result name this program does not know reads as failed, so the row is still shown.
    unit.result = ResultOfName(row.Text(14)).value_or(UnitResult::kFailed);
    unit.exitCode = static_cast<int>(row.Integer(15));
    unit.reason = row.Text(16);
    // PostgreSQL writes a boolean as t or f in text form.
    unit.reset = row.Text(17) == "t";
    unit.programVersion = row.Text(18);
    return unit;
}

PgParameters Parameters(const std::vector<SqlValue>& values) {
    PgParameters parameters;
    for (const SqlValue& value : values) {
        // Numbers travel as decimal text, since Query sends all its parameters as text.
        parameters.emplace_back(value.isNumber ? std::to_string(value.number) : value.text);
    }
    return parameters;
}

}  // namespace

// Connects at once and throws if that fails. The connection keeps a reference to the ServerUrl,
// which must outlive this object.
ServerUnitDb::ServerUnitDb(const ServerUrl& server, const PgDeadline& deadline)
    : m_server(server), m_connection(server, deadline) {}

// Gives 0 for a database without the version table. to_regclass returns NULL for an unknown name,
// where selecting from the missing table would raise an error and abort the transaction Migrate
// has open.
int64_t ServerUnitDb::Version(const PgDeadline& deadline) {
    bool present = false;
    m_connection.Query("SELECT to_regclass('marovel_schema') IS NOT NULL", {}, deadline,
                       [&](const PgRow& row) { present = row.Text(0) == "t"; });
    if (!present) {
        return 0;
    }
    int64_t version = 0;
    m_connection.Query("SELECT max(version) FROM marovel_schema", {}, deadline,
                       [&](const PgRow& row) { version = row.Integer(0); });
    return version;
}

void ServerUnitDb::Migrate(const PgDeadline& deadline) {
    m_connection.Execute("BEGIN", deadline);
    // A failure below leaves the transaction open; the caller then drops
    // the connection, and the server rolls it back.
    m_connection.Execute(kMigrationLock, deadline);
    // Read only once the lock is held: a station that had to wait finds the version the first one
    // committed and skips the steps instead of creating the tables again.
    const int64_t version = Version(deadline);
    if (version > kServerSchemaVersion) {
        m_connection.Execute("ROLLBACK", deadline);
        throw StoreError(m_server.Shown() + ": the server's unit schema is version " +
                         std::to_string(version) + ", newer than this Marovel knows (" +
                         std::to_string(kServerSchemaVersion) + "); update Marovel");
    }
    // From version 0 this starts with kSchemaSteps[0]. The steps and the version update share one
    // transaction, so other stations see all of them or none.
    for (int64_t step = version; step < kServerSchemaVersion; ++step) {
        m_connection.Execute(kSchemaSteps[step], deadline);
    }
    if (version < kServerSchemaVersion) {
        // The row to update exists by now, because the first step inserts it with version 0.
        m_connection.Query("UPDATE marovel_schema SET version = $1",
                           {std::to_string(kServerSchemaVersion)}, deadline);
    }
    // Ending the transaction also releases the advisory lock.
    m_connection.Execute("COMMIT", deadline);
}

// Takes no lock and changes nothing, so looking at an empty database does not set it up.
void ServerUnitDb::CheckReadable(const PgDeadline& deadline) {
    const int64_t version = Version(deadline);
    if (version == 0) {
        throw StoreError(m_server.Shown() +
                         ": holds no Marovel units yet (no station has sent any)");
    }
    if (version > kServerSchemaVersion) {
        throw StoreError(m_server.Shown() + ": the server's unit schema is version " +
                         std::to_string(version) + ", newer than this Marovel knows (" +
                         std::to_string(kServerSchemaVersion) + "); update Marovel");
    }
}

// Sends all units in one statement, so they are stored together or not at all. PostgreSQL allows
// 65535 parameters a statement, which caps a call at 3449 units; the sender's default batch of 200
// uses 200 * 19 = 3800.
void ServerUnitDb::Insert(std::span<const UnitRecord> units, const PgDeadline& deadline) {
    if (units.empty()) {
        return;
    }
    std::string sql = "INSERT INTO marovel_units (" + std::string(kInsertColumns) + ") VALUES ";
    PgParameters parameters;
    parameters.reserve(units.size() * kColumnCount);
    for (size_t i = 0; i < units.size(); ++i) {
        sql += i == 0 ? "(" : ", (";
        for (int column = 0; column < kColumnCount; ++column) {
            // Placeholders count from 1 across all rows: the first unit takes $1 to $19, the
            // second $20 to $38.
            sql += (column == 0 ? "$" : ", $") +
                   std::to_string(i * kColumnCount + static_cast<size_t>(column) + 1);
        }
        sql += ")";
        const UnitRecord& unit = units[i];
        parameters.emplace_back(unit.id);
        parameters.emplace_back(UtcText(unit.startedAt));
        parameters.emplace_back(UtcText(unit.finishedAt));
        parameters.emplace_back(std::to_string(unit.duration.count()));
        parameters.emplace_back(unit.station);
        parameters.push_back(Nullable(unit.operatorName));
        parameters.push_back(Nullable(unit.batch));
        parameters.emplace_back(unit.port);
        parameters.push_back(Nullable(unit.byId));
        parameters.push_back(Nullable(unit.byPath));
        parameters.push_back(Nullable(unit.profileName));
        parameters.push_back(Nullable(unit.profileSha256));
        parameters.push_back(RecordParameter(unit.before));
        parameters.push_back(RecordParameter(unit.after));
        parameters.emplace_back(std::string(ResultName(unit.result)));
        parameters.emplace_back(std::to_string(unit.exitCode));
        parameters.push_back(Nullable(unit.reason));
        parameters.emplace_back(unit.reset ? "true" : "false");
        parameters.emplace_back(unit.programVersion);
    }
    // A unit sent again after a lost acknowledgement is skipped without an error, and the row
    // stored first stays as it is.
    sql += " ON CONFLICT (id) DO NOTHING";
    m_connection.Query(sql, parameters, deadline);
}

// Both paths hand units over oldest first; the id settles the order of equal finishing times.
void ServerUnitDb::Query(const UnitFilter& filter,
                         const std::function<void(const UnitRecord&)>& each,
                         const PgDeadline& deadline) {
    SqlCondition condition = FilterCondition(filter, SqlDialect::kPostgres);
    std::string sql =
        "SELECT " + std::string(kSelectColumns) + " FROM marovel_units" + condition.where;
    // Without a limit each row goes straight to the callback as it arrives, so a long export is
    // not collected here.
    if (filter.limit == 0) {
        m_connection.Query(sql + " ORDER BY finished_at, id", Parameters(condition.parameters),
                           deadline, [&](const PgRow& row) { each(UnitOfRow(row)); });
        return;
    }
    // Added before the placeholder is made, so the new size is its number: after two filter
    // parameters the limit becomes $3.
    condition.parameters.push_back(static_cast<int64_t>(filter.limit));
    std::vector<UnitRecord> latest;
    m_connection.Query(sql + " ORDER BY finished_at DESC, id DESC LIMIT " +
                           Placeholder(SqlDialect::kPostgres, condition.parameters.size()),
                       Parameters(condition.parameters), deadline,
                       [&](const PgRow& row) { latest.push_back(UnitOfRow(row)); });
    // The newest units had to be selected in descending order; walking them backwards restores
    // oldest first.
    std::for_each(latest.rbegin(), latest.rend(), each);
}

std::vector<UnitRecord> ServerUnitDb::FindByIdPrefix(std::string_view prefix, size_t most,
                                                     const PgDeadline& deadline) {
    std::vector<UnitRecord> found;
    const auto range = IdRangeOfPrefix(prefix);
    // A prefix that yields no range finds nothing, and the server is not asked.
    if (!range) {
        return found;
    }
    // Comparing ids as a range, both ends included, lets the server use the primary key's index.
    // The cap bounds the answer: asking for two is enough to tell a unique match from an ambiguous
    // prefix.
    m_connection.Query("SELECT " + std::string(kSelectColumns) +
                           " FROM marovel_units WHERE id >= $1::uuid AND id <= $2::uuid "
                           "ORDER BY id LIMIT $3",
                       {range->lowest, range->highest, std::to_string(most)}, deadline,
                       [&](const PgRow& row) { found.push_back(UnitOfRow(row)); });
    return found;
}

// Counts all stored units, whatever their result or station. Without the table the server's error
// is thrown; calling CheckReadable first gives a clearer message.
int64_t ServerUnitDb::UnitCount(const PgDeadline& deadline) {
    int64_t count = 0;
    m_connection.Query("SELECT count(*) FROM marovel_units", {}, deadline,
                       [&](const PgRow& row) { count = row.Integer(0); });
    return count;
}

}  // namespace marovel::units
