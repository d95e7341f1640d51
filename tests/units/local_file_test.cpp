// The station's file when it is not as the store left it: another file or
// another program's database, a newer schema, damage, another program
// holding it locked, and a file of the first schema version.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/record_codec.h"
#include "support/forked_child.h"
#include "support/scratch_dir.h"
#include "unit_samples.h"
#include "units/unit_source.h"
#include "units/unit_store.h"

namespace marovel::units {
namespace {

using test::SampleUnit;

// Read in binary and whole, so that two results can be compared byte for byte.
std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs SQL on a file with SQLite itself, as another program would.
void RunSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(code, SQLITE_OK) << (error != nullptr ? error : "");
    // error is still null when the SQL succeeded, and sqlite3_free accepts null.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Each case builds a file, then tries it through the store and through the read-only side of the
// tests, OpenUnitSource. Both must refuse it with a message that starts with the path and the
// reason, and the bytes must be the same afterwards.
TEST(LocalFileTest, AFileThatIsNotAUnitDatabaseIsRefusedUnchanged) {
    test::ScratchDir dir("units");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a text file",
         [&](const std::string& p) {
             // File wants a name inside the folder, so the folder's path and the slash are cut
             // off: "<folder>/file0.sqlite" becomes "file0.sqlite".
             dir.File(p.substr(dir.Path().size() + 1), "port,baud\n/dev/ttyUSB0,9600\n");
         },
         ": not a Marovel unit database (file is not a database)"},
        {"random bytes",
         [&](const std::string& p) {
             std::string bytes(8192, '\0');
             for (size_t i = 0; i < bytes.size(); ++i) {
                 // The bytes come from a formula, so each run tests the same file: the first is
                 // 13, the second 7932 % 251 = 151.
                 bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
             }
             dir.File(p.substr(dir.Path().size() + 1), bytes);
         },
         ": not a Marovel unit database (file is not a database)"},
        {"another program's database",
         [&](const std::string& p) {
             // This is a valid SQLite file, so the expected reason carries no SQLite error in
             // brackets, unlike the two cases above.
             RunSql(p, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('x');");
         },
         ": not a Marovel unit database"},
        {"a newer Marovel's database",
         [&](const std::string& p) {
             // The application_id is the one in kVersion1, so the file passes as a unit database
             // and only version 9 against 2 can be the reason to refuse it.
             RunSql(p,
                    "PRAGMA application_id = 1297241676; PRAGMA user_version = 9;"
                    "CREATE TABLE units (id TEXT, colour TEXT);");
         },
         ": its schema is version 9, newer than this Marovel knows (2)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.Path() + "/file" + std::to_string(n++) + ".sqlite";
        c.make(path);
        const std::string before = Contents(path);
        std::string error;
        EXPECT_FALSE(UnitStore::Open(test::StoreAt(path), error)) << c.name;
        // Position 0 means the message begins with this text; what follows it is left open.
        EXPECT_EQ(error.find(path + c.reason), 0u) << c.name << ": " << error;
        EXPECT_FALSE(OpenUnitSource(path, error)) << c.name;
        EXPECT_EQ(error.find(path + c.reason), 0u) << c.name << ": " << error;
        EXPECT_EQ(Contents(path), before) << c.name << " was changed";
    }
    std::string error;
    EXPECT_FALSE(OpenUnitSource(dir.Path() + "/missing.sqlite", error));
    // For a missing file the whole message is compared, with the system's own wording for ENOENT.
    EXPECT_EQ(error, dir.Path() + "/missing.sqlite: " + std::strerror(ENOENT));
}

// Records enough units to fill several pages, overwrites most of the file and expects both the
// store and the source to report the damage with the path in front.
TEST(LocalFileTest, ADamagedFileIsReportedAndTheUnitStaysWithTheCaller) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    {
        std::string error;
        auto store = UnitStore::Open(test::StoreAt(path), error);
        ASSERT_TRUE(store) << error;
        // The file has to grow well past its first pages, or the overwriting below would have
        // little to hit; the size check after the checkpoint makes sure of it.
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(store->Record(SampleUnit(i)), "");
        }
    }
    // The database is in WAL mode, so recent pages may still be in the log beside it. Without this
    // step the overwriting could miss them, and the log could supply intact copies.
    RunSql(path, "PRAGMA wal_checkpoint(TRUNCATE)");  // everything into the main file
    // Every page after the schema's overwritten, as a failing disk might.
    std::string bytes = Contents(path);
    ASSERT_GT(bytes.size(), 3 * 4096u);
    // Bytes 0 to 8191, two pages of 4096, stay intact. From there the pattern runs 0xA5, 0xA4,
    // 0xA7 and so on, repeating after 256 bytes.
    for (size_t i = 2 * 4096; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
    }
    dir.File("units.sqlite", bytes);
    std::string error;
    auto store = UnitStore::Open(test::StoreAt(path), error);
    const UnitRecord unit = SampleUnit(1000);
    // The damage may show when the file is opened or only at the first write. Either way error
    // ends up with the message to check: from Open when there is no store, otherwise from Record.
    if (store) {
        error = store->Record(unit);
    }
    EXPECT_EQ(
        error.find(path + ": the unit database is damaged (database disk image is malformed)"), 0u)
        << error;
    auto source = OpenUnitSource(path, error);
    // The same applies to reading: a source that opens must report the damage from its query.
    if (source) {
        error = source->Query({}, [](const UnitRecord&) {});
    }
    EXPECT_EQ(error.find(path + ": the unit database is damaged"), 0u) << error;
}

// A child process holds the write lock while units are recorded here. A short wait must end in a
// refusal that leaves the unit with the caller, and a long one must succeed once the holder is
// gone. At the end the file must hold exactly the two units.
TEST(LocalFileTest, ALockedFileIsWaitedForThenRefusedAndNoUnitIsLost) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    {
        // Creates the file with its schema and closes it again, so that the child finds an outbox
        // table to delete from.
        std::string error;
        ASSERT_TRUE(UnitStore::Open(test::StoreAt(path), error)) << error;
    }
    // Another program takes the file and keeps it: an exclusive transaction.
    const auto holder = [&] {
        // A process, not a thread, because killing it ends its transaction without a commit or a
        // close.
        return std::make_unique<test::ForkedChild>([&](const test::ForkedChild::Channel& channel) {
            sqlite3* db = nullptr;
            if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
                sqlite3_exec(db, "BEGIN EXCLUSIVE; DELETE FROM outbox;", nullptr, nullptr,
                             nullptr) != SQLITE_OK) {
                channel.Report(std::string("cannot hold: ") + sqlite3_errmsg(db));
                return 1;
            }
            channel.Report("holding");
            // The connection stays open with its transaction pending until Kill.
            test::StayUntilKilled();
        });
    };
    auto held = holder();
    // The child reports only after it has the lock, so waiting for this line makes sure that the
    // next steps meet a locked file.
    ASSERT_EQ(held->Line(), "holding");
    std::string error;
    // The 300 ms given here come back as "waited 0.3 s" in the expected message.
    auto store = UnitStore::Open(test::StoreAt(path, std::chrono::milliseconds(300)), error);
    ASSERT_TRUE(store) << error;  // reading is not held up
    const UnitRecord unit = SampleUnit(1);
    EXPECT_EQ(store->Record(unit),
              path +
                  ": locked by another program (waited 0.3 s): database is locked; the unit "
                  "is not recorded");
    held->Kill();                        // its transaction is rolled back: nothing of it remains
    EXPECT_EQ(store->Record(unit), "");  // the caller kept the unit and tries again

    // A unit recorded while the holder lets go within the wait is recorded.
    // (SQLite's own state must not cross a fork while the file is open here.)
    store.reset();
    held = holder();
    ASSERT_EQ(held->Line(), "holding");
    // With a wait of 60 s the recorder is still trying when the holder is killed, even on a slow
    // machine.
    auto patient = UnitStore::Open(test::StoreAt(path, std::chrono::seconds(60)), error);
    ASSERT_TRUE(patient) << error;
    // Success is an empty string, so the start value must be something else to show that Record
    // really returned.
    std::string waited = "not run";
    const UnitRecord second = SampleUnit(2);
    std::thread recorder([&] { waited = patient->Record(second); });
    // The recorder may or may not have reached the lock by now; the unit must be recorded in both
    // orders.
    held->Kill();
    // waited is written by the other thread and may be read only after the join.
    recorder.join();
    EXPECT_EQ(waited, "");
    patient.reset();
    std::vector<std::string> ids;
    auto source = OpenUnitSource(path, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->Query({}, [&](const UnitRecord& u) { ids.push_back(u.id); }), "");
    // One entry for each unit: the refused first attempt left no row that the second could have
    // doubled.
    EXPECT_EQ(ids, (std::vector<std::string>{unit.id, second.id}));
    OutboxState outbox;
    auto reopened = UnitStore::Open(test::StoreAt(path), error);
    ASSERT_TRUE(reopened) << error;
    ASSERT_EQ(reopened->Outbox(outbox), "");
    EXPECT_EQ(outbox.waiting, 2);  // the holder's DELETE never took effect
}

// Version 1 of the schema exactly as it was released, written by hand with
// SQLite: the store must take such a file as it finds it.
constexpr const char* kVersion1 = R"sql(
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
PRAGMA application_id = 1297241676;
PRAGMA user_version = 1;
PRAGMA journal_mode = WAL;
)sql";

// Builds a version 1 file with two units, lets the store open it, adds a third unit and reads the
// three back. The old rows must keep their values, be waiting in the outbox, and the file must
// then call itself version 2.
TEST(LocalFileTest, AFileOfTheFirstSchemaIsBroughtUpToDateWithItsUnits) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    // A blob literal of 32 + 2 + 174 = 208 hex digits, which is the 104 bytes the CHECK asks for.
    // The byte at offset 16 is 3 and is expected back as baudIndex 3.
    const std::string before = "X'" + std::string(32, '0') + "03" + std::string(174, '0') + "'";
    // The first row fills most of the optional columns and the second leaves them NULL, so the
    // upgrade meets both kinds.
    RunSql(path, std::string(kVersion1) +
                     "INSERT INTO units VALUES ('0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9d', "
                     "1767225600000, 1767225600041, 41, 'line-1', 'anna', 'WO-17', "
                     "'/dev/ttyUSB1', NULL, NULL, 'hub.json', NULL, " +
                     before + ", " + before +
                     ", 'unchanged', 0, NULL, 0, '1.0.4.1');"
                     "INSERT INTO units VALUES ('0190c2a4-6000-7000-8000-000000000000', "
                     "1767225660000, 1767225660500, 500, 'line-1', NULL, NULL, '/dev/ttyUSB2', "
                     "NULL, NULL, NULL, NULL, NULL, NULL, 'failed', 4, 'no answer', 0, "
                     "'1.0.4.1');");
    std::string error;
    auto store = UnitStore::Open(test::StoreAt(path), error);
    ASSERT_TRUE(store) << error;
    OutboxState outbox;
    ASSERT_EQ(store->Outbox(outbox), "");
    EXPECT_EQ(outbox.waiting, 2);  // never sent: the first schema had no server
    // A new unit shows that the upgraded file takes writes as well as keeping its old rows.
    const UnitRecord added = SampleUnit(3);
    ASSERT_EQ(store->Record(added), "");
    store.reset();

    std::vector<UnitRecord> units;
    auto source = OpenUnitSource(path, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->Query({}, [&](const UnitRecord& u) { units.push_back(u); }), "");
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].id, "0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9d");
    EXPECT_EQ(units[0].station, "line-1");
    EXPECT_EQ(units[0].operatorName, "anna");
    // 41 ms is the stored duration_ms, and also the difference between the row's two times.
    EXPECT_EQ(units[0].duration.count(), 41);
    EXPECT_EQ(units[0].result, UnitResult::kUnchanged);
    ASSERT_TRUE(units[0].before.has_value());
    EXPECT_EQ(units[0].before->hub.baudIndex, 3);
    EXPECT_EQ(units[1].reason, "no answer");
    EXPECT_EQ(units[1].exitCode, 4);
    // The NULL blob must come back as no value, not as a configuration of zeros.
    EXPECT_FALSE(units[1].before.has_value());
    EXPECT_EQ(units[2].id, added.id);
    sqlite3* db = nullptr;
    // The version is read with SQLite directly, so the check does not rest on what the store says
    // about its own file.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
    // The statement has to go first, since sqlite3_close refuses to close a connection that still
    // has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

}  // namespace
}  // namespace marovel::units
