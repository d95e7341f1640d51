/*
 * Keeps unit records in a SQLite file and queues the id of each newly stored one until it is
 * confirmed. Opening settles the file and its schema first; the two insert statements are prepared
 * last, because they name tables that must exist by then. Insert writes a unit and its outbox row
 * in one transaction, OutboxBatch reads queued units without removing them, and OutboxDone drops
 * the confirmed ids. Units are read back through kColumns and UnitOfRow, which agree only by
 * position, so the two must change together.
 */
#include "units/local_unit_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/record_codec.h"
#include "units/sqlite_handle.h"
#include "units/store_error.h"
#include "units/unit_time.h"

namespace marovel::units {
namespace {

// The schema's steps: kSchemaSteps[v - 1] takes a database from version
// v - 1 to v. A step, once released, never changes: files made with it exist.
constexpr const char* kSchemaSteps[] = {
    // 1: the units.
    R"sql(
CREATE TABLE units (
    id TEXT PRIMARY KEY NOT NULL CHECK (length(id) = 36),
    started_at INTEGER NOT NULL,
    finished_at INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL CHECK (duration_ms >= 0),
    station TEXT NOT NULL,
    operator TEXT,
    batch TEXT,
    port TEXT NOT NULL,
    by_id TEXT,
    by_path TEXT,
    profile_name TEXT,
    profile_sha256 TEXT CHECK (profile_sha256 IS NULL OR length(profile_sha256) = 64),
    before BLOB CHECK (before IS NULL OR length(before) = 104),
    after BLOB CHECK (after IS NULL OR length(after) = 104),
    result TEXT NOT NULL CHECK (result IN ('written', 'unchanged', 'failed', 'interrupted')),
    exit_code INTEGER NOT NULL,
    reason TEXT,
    reset INTEGER NOT NULL CHECK (reset IN (0, 1)),
    program_version TEXT NOT NULL
) STRICT;
CREATE INDEX units_by_time ON units (finished_at);
CREATE INDEX units_by_station ON units (station, finished_at);
CREATE INDEX units_by_result ON units (result, finished_at);
CREATE INDEX units_by_batch ON units (batch, finished_at);
CREATE INDEX units_by_profile_name ON units (profile_name, finished_at);
CREATE INDEX units_by_profile_sha256 ON units (profile_sha256, finished_at);
)sql",
    // 2: the outbox, holding every unit recorded before it existed.
    R"sql(
CREATE TABLE outbox (
    unit_id TEXT PRIMARY KEY NOT NULL REFERENCES units (id)
) STRICT, WITHOUT ROWID;
INSERT INTO outbox (unit_id) SELECT id FROM units;
)sql",
};
// Adding a step without raising the version, or the reverse, stops the build; OpenSchema relies on
// the two being equal when it indexes the steps.
static_assert(std::size(kSchemaSteps) == kLocalSchemaVersion);

// Besides fixing the positions UnitOfRow reads, the text must keep exactly ", " between names,
// since OutboxBatch splits it there.
constexpr std::string_view kColumns =
    "id, started_at, finished_at, duration_ms, station, operator, batch, port, by_id, by_path, "
    "profile_name, profile_sha256, before, after, result, exit_code, reason, reset, "
    "program_version";

// The numbered parameters follow the column list and are bound by number in Insert. Only a
// repeated id is passed over silently; a row that breaks a CHECK or NOT NULL rule of the table
// still fails.
constexpr std::string_view kInsertUnit =
    "INSERT INTO units (id, started_at, finished_at, duration_ms, station, operator, batch, port, "
    "by_id, by_path, profile_name, profile_sha256, before, after, result, exit_code, reason, "
    "reset, program_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18, ?19) ON CONFLICT (id) DO NOTHING";

// Stores an absent text as NULL rather than as an empty string. The view points into the caller's
// string, which must stay alive while the view is in use.
std::optional<std::string_view> Nullable(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Binds the record's bytes, or NULL when there is none. The bytes are written to a buffer the
// caller owns, so they still exist when the statement is stepped after this function has returned.
void BindRecord(SqliteStatement& statement, int index, const std::optional<HubConfigRecord>& record,
                std::array<uint8_t, kRecordSize>& bytes) {
    if (!record) {
        statement.Bind(index, std::optional<std::span<const uint8_t>>());
        return;
    }
    bytes = RecordBytes(*record);
    statement.Bind(index, std::optional<std::span<const uint8_t>>(bytes));
}

std::optional<HubConfigRecord> RecordColumn(const SqliteStatement& row, int column) {
    const auto blob = row.Blob(column);
    // The size test comes first because the fixed-size view taken below requires that many bytes.
    // A blob of another length, an empty one included, reads as no record.
    if (blob.size() != kRecordSize) {
        return std::nullopt;
    }
    return RecordFromBytes(blob.first<kRecordSize>());
}

// Columns count from 0 here, while bound parameters count from 1: the station is column 4 but
// parameter ?5.
UnitRecord UnitOfRow(const SqliteStatement& row) {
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
    // A result name that is not recognised reads as failed, so the row is still returned.
    unit.result = ResultOfName(row.Text(14)).value_or(UnitResult::kFailed);
    unit.exitCode = static_cast<int>(row.Integer(15));
    unit.reason = row.Text(16);
    unit.reset = row.Integer(17) != 0;
    unit.programVersion = row.Text(18);
    return unit;
}

// Binds the values in order to consecutive parameters from first on; three values with the default
// go to ?1, ?2 and ?3.
void BindValues(SqliteStatement& statement, const std::vector<SqlValue>& values, int first = 1) {
    for (size_t i = 0; i < values.size(); ++i) {
        const int index = first + static_cast<int>(i);
        if (values[i].isNumber) {
            statement.Bind(index, values[i].number);
        } else {
            statement.Bind(index, std::optional<std::string_view>(values[i].text));
        }
    }
}

// Makes the folders above a new file, private to the user (0700) as the
// data folder's convention asks; folders that exist are left as they are.
void MakeFolders(const std::string& path) {
    // A bare file name has an empty parent, so the loop below makes nothing.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::path made;
    for (const auto& part : folder) {
        // The path grows by one part per round: for /a/b/units.db the folders tried are /, /a and
        // /a/b. A folder that is already there gives EEXIST, which is not an error here.
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            throw StoreError(path + ": cannot make the folder " + made.string() + ": " +
                             std::strerror(errno));
        }
    }
}

}  // namespace

LocalUnitDb::LocalUnitDb(const std::string& path, Mode mode,
                         std::chrono::milliseconds busyTimeout) {
    // Checking first gives a missing file the system's own reason, before any connection is
    // opened.
    if (mode == Mode::kExisting) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            throw StoreError(path + ": " + std::strerror(errno));
        }
    } else {
        MakeFolders(path);
    }
    m_db = std::make_unique<SqliteConnection>(path, mode == Mode::kCreate, busyTimeout);
    OpenSchema();
    // SQLite keeps this setting per connection and not in the file, so it has to be given at each
    // opening.
    m_db->Execute("PRAGMA synchronous = FULL");
    m_insertUnit = std::make_unique<SqliteStatement>(*m_db, kInsertUnit);
    m_insertOutbox = std::make_unique<SqliteStatement>(
        *m_db, "INSERT INTO outbox (unit_id) VALUES (?1) ON CONFLICT (unit_id) DO NOTHING");
}

// Defined here, where the connection and statement types are complete, as the unique_ptr members
// need. Members are destroyed in reverse order of declaration, so both statements go before the
// connection they were prepared on.
LocalUnitDb::~LocalUnitDb() = default;

const std::string& LocalUnitDb::Path() const {
    return m_db->Path();
}

void LocalUnitDb::OpenSchema() {
    SqliteConnection& db = *m_db;
    // Tells a database of this program (true) from an empty one (false), and raises StoreError for
    // anything else. The version is set in each case. A file with both header numbers at 0 but one
    // table in it is refused, because its schema count is 1.
    const auto identity = [&](int64_t& version) {
        const int64_t application = db.Integer("PRAGMA application_id");
        version = db.Integer("PRAGMA user_version");
        if (application == kLocalApplicationId) {
            return true;
        }
        if (application == 0 && version == 0 &&
            db.Integer("SELECT count(*) FROM sqlite_schema") == 0) {
            return false;  // empty: a new database
        }
        throw StoreError(db.Path() + ": not a Marovel unit database");
    };
    const auto newer = [&](int64_t version) {
        return StoreError(db.Path() + ": its schema is version " + std::to_string(version) +
                          ", newer than this Marovel knows (" +
                          std::to_string(kLocalSchemaVersion) +
                          "); use the Marovel that wrote it, or a newer one");
    };
    int64_t version = 0;
    const bool ours = identity(version);
    if (version > kLocalSchemaVersion) {
        throw newer(version);
    }
    // The usual opening ends here, having only read, so it does not need the write lock that the
    // transaction below takes.
    if (ours && version == kLocalSchemaVersion) {
        return;
    }
    // This comes before the transaction because SQLite cannot switch to WAL inside one. It changes
    // neither the two header numbers nor the schema, so the second identity check still finds an
    // empty database.
    if (!ours) {
        // Persistent: the file stays in WAL mode for every later connection.
        db.Execute("PRAGMA journal_mode = WAL");
    }
    SqliteTransaction transaction(db);
    // Another program may have made or migrated it meanwhile.
    identity(version);
    // The version may have risen between the first check and the lock, so the limit is tested
    // again on the value just read.
    if (version > kLocalSchemaVersion) {
        throw newer(version);
    }
    // Index equals the version reached so far: an empty file at 0 runs both steps, a file at 1
    // runs only the outbox step, and one that another program has just brought to 2 runs none.
    for (int64_t step = version; step < kLocalSchemaVersion; ++step) {
        db.Execute(kSchemaSteps[step]);
    }
    db.Execute(("PRAGMA application_id = " + std::to_string(kLocalApplicationId)).c_str());
    db.Execute(("PRAGMA user_version = " + std::to_string(kLocalSchemaVersion)).c_str());
    transaction.Commit();
}

size_t LocalUnitDb::Insert(std::span<const UnitRecord> units) {
    SqliteTransaction transaction(*m_db);
    size_t added = 0;
    // Two buffers, since both records are bound at the same time, and outside the loop so that
    // they last beyond each Step.
    std::array<uint8_t, kRecordSize> before;
    std::array<uint8_t, kRecordSize> after;
    for (const UnitRecord& unit : units) {
        SqliteStatement& insert = *m_insertUnit;
        // The statement is reused for each unit and must be reset before it can take new values.
        insert.Reset();
        insert.Bind(1, std::optional<std::string_view>(unit.id));
        insert.Bind(2, UnitTimeMs(unit.startedAt));
        insert.Bind(3, UnitTimeMs(unit.finishedAt));
        insert.Bind(4, static_cast<int64_t>(unit.duration.count()));
        insert.Bind(5, std::optional<std::string_view>(unit.station));
        insert.Bind(6, Nullable(unit.operatorName));
        insert.Bind(7, Nullable(unit.batch));
        insert.Bind(8, std::optional<std::string_view>(unit.port));
        insert.Bind(9, Nullable(unit.byId));
        insert.Bind(10, Nullable(unit.byPath));
        insert.Bind(11, Nullable(unit.profileName));
        insert.Bind(12, Nullable(unit.profileSha256));
        BindRecord(insert, 13, unit.before, before);
        BindRecord(insert, 14, unit.after, after);
        insert.Bind(15, std::optional<std::string_view>(ResultName(unit.result)));
        insert.Bind(16, static_cast<int64_t>(unit.exitCode));
        insert.Bind(17, Nullable(unit.reason));
        insert.Bind(18, static_cast<int64_t>(unit.reset ? 1 : 0));
        insert.Bind(19, std::optional<std::string_view>(unit.programVersion));
        insert.Step();
        // The count is that of the insert just run: 1 for a new row, 0 when the id was there, also
        // when it appeared earlier in the same span. Skipping the rest keeps a unit that was
        // already confirmed from being queued again.
        if (sqlite3_changes(m_db->Handle()) == 0) {
            continue;  // held already
        }
        ++added;
        SqliteStatement& queue = *m_insertOutbox;
        queue.Reset();
        queue.Bind(1, std::optional<std::string_view>(unit.id));
        queue.Step();
    }
    // Unit rows and outbox rows become lasting together here; a failure earlier in the loop leaves
    // this commit unreached.
    transaction.Commit();
    return added;
}

// A limit of 0 means no limit, and a positive one selects the latest units. Both ways deliver in
// ascending time, with the id deciding between equal times so that the order is fixed.
void LocalUnitDb::Query(const UnitFilter& filter,
                        const std::function<void(const UnitRecord&)>& each) {
    SqlCondition condition = FilterCondition(filter, SqlDialect::kSqlite);
    std::string sql = "SELECT " + std::string(kColumns) + " FROM units" + condition.where;
    if (filter.limit == 0) {
        SqliteStatement query(*m_db, sql + " ORDER BY finished_at, id");
        BindValues(query, condition.parameters);
        // Rows are handed over one at a time while the statement is still being read, so a long
        // result is not collected in memory.
        while (query.Step()) {
            each(UnitOfRow(query));
        }
        return;
    }
    // Pushed last, so the new size of the list is also the limit's own parameter number: after two
    // filter values it is the third.
    condition.parameters.push_back(static_cast<int64_t>(filter.limit));
    SqliteStatement query(*m_db, sql + " ORDER BY finished_at DESC, id DESC LIMIT " +
                                     Placeholder(SqlDialect::kSqlite, condition.parameters.size()));
    BindValues(query, condition.parameters);
    std::vector<UnitRecord> latest;
    while (query.Step()) {
        latest.push_back(UnitOfRow(query));
    }
    // The query had to read newest first for the limit to keep the latest. With finishing times 1,
    // 2, 3, 4 and a limit of 2 it yields 4, 3, and the reverse walk delivers 3, 4.
    std::for_each(latest.rbegin(), latest.rend(), each);
}

std::vector<UnitRecord> LocalUnitDb::FindByIdPrefix(std::string_view prefix, size_t most) {
    std::vector<UnitRecord> found;
    // The prefix becomes a lowest and a highest id, both inclusive, so the search is a range on
    // the primary key. A prefix with no such range finds nothing, and no query is run.
    const auto range = IdRangeOfPrefix(prefix);
    if (!range) {
        return found;
    }
    SqliteStatement query(*m_db,
                          "SELECT " + std::string(kColumns) +
                              " FROM units WHERE id >= ?1 AND id <= ?2 ORDER BY id LIMIT ?3");
    query.Bind(1, std::optional<std::string_view>(range->lowest));
    query.Bind(2, std::optional<std::string_view>(range->highest));
    query.Bind(3, static_cast<int64_t>(most));
    while (query.Step()) {
        found.push_back(UnitOfRow(query));
    }
    return found;
}

int64_t LocalUnitDb::UnitCount() {
    return m_db->Integer("SELECT count(*) FROM units");
}

// Returns queued units in id order. They stay queued until OutboxDone is called, so a batch whose
// sending failed is returned again.
std::vector<UnitRecord> LocalUnitDb::OutboxBatch(size_t most) {
    std::string columns;
    // Puts the table name before each column for the join: "id, started_at" becomes "units.id,
    // units.started_at". The order is unchanged, so UnitOfRow still fits.
    for (std::string_view rest = kColumns; !rest.empty();) {
        const size_t comma = rest.find(", ");
        columns += (columns.empty() ? "units." : ", units.") + std::string(rest.substr(0, comma));
        // The last name has no comma after it, and the empty view ends the loop. Without the test,
        // npos + 2 would wrap round to 1 and the loop would carry on inside that name.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    SqliteStatement query(*m_db, "SELECT " + columns +
                                     " FROM outbox JOIN units ON units.id = outbox.unit_id "
                                     "ORDER BY outbox.unit_id LIMIT ?1");
    query.Bind(1, static_cast<int64_t>(most));
    std::vector<UnitRecord> batch;
    while (query.Step()) {
        batch.push_back(UnitOfRow(query));
    }
    return batch;
}

// Removes only the queue entries; the units themselves stay. An id that is not queued deletes
// nothing and is no error, so confirming twice does no harm.
void LocalUnitDb::OutboxDone(std::span<const std::string> ids) {
    SqliteTransaction transaction(*m_db);
    SqliteStatement remove(*m_db, "DELETE FROM outbox WHERE unit_id = ?1");
    for (const std::string& id : ids) {
        remove.Reset();
        remove.Bind(1, std::optional<std::string_view>(id));
        remove.Step();
    }
    transaction.Commit();
}

int64_t LocalUnitDb::OutboxCount() {
    return m_db->Integer("SELECT count(*) FROM outbox");
}

}  // namespace marovel::units
