// The station's SQLite file through the store, as the station and
// `marovel-cli units` use it: what is recorded reads back field for field,
// the filters, the look-up by id, several threads and a killed station.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "support/forked_child.h"
#include "support/scratch_dir.h"
#include "unit_samples.h"
#include "units/store_defaults.h"
#include "units/unit_source.h"
#include "units/unit_store.h"
#include "units/unit_time.h"

namespace marovel::units {
namespace {

using test::SampleUnit;
using test::UnitDifference;

std::unique_ptr<UnitStore> OpenStore(const std::string& path) {
    std::string error;
    auto store = UnitStore::Open(test::StoreAt(path), error);
    EXPECT_TRUE(store) << error;
    return store;
}

std::vector<UnitRecord> Read(const std::string& where, const UnitFilter& filter = {}) {
    std::string error;
    auto source = OpenUnitSource(where, error);
    EXPECT_TRUE(source) << error;
    std::vector<UnitRecord> units;
    if (source) {
        EXPECT_EQ(source->Query(filter, [&](const UnitRecord& u) { units.push_back(u); }), "");
    }
    return units;
}

std::string Pragma(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

TEST(LocalStoreTest, ARecordedUnitReadsBackFieldForField) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/data/marovel/units.sqlite";
    std::vector<UnitRecord> recorded;
    {
        auto store = OpenStore(path);
        ASSERT_TRUE(store);
        for (int i = 0; i < 8; ++i) {  // every result, with and without before, after, by-id
            recorded.push_back(SampleUnit(i));
            if (i == 7) {
                recorded.back().before.reset();
                recorded.back().after.reset();
            }
            ASSERT_EQ(store->Record(recorded.back()), "");
        }
        OutboxState outbox;
        ASSERT_EQ(store->Outbox(outbox), "");
        EXPECT_EQ(outbox.waiting, 8);  // kept for a server named later
        EXPECT_EQ(store->ServerShown(), "");
    }
    const std::vector<UnitRecord> read = Read(path);
    ASSERT_EQ(read.size(), recorded.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(UnitDifference(read[i], recorded[i]), "");
    }
    // A new file: its folders made for the user alone, WAL, the schema's version.
    struct stat info;
    ASSERT_EQ(stat((dir.Path() + "/data/marovel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(Pragma(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Pragma(path, "PRAGMA user_version"), "2");
    EXPECT_EQ(Pragma(path, "PRAGMA application_id"), std::to_string(0x4D52564C));
}

TEST(LocalStoreTest, TextThatIsNotUtf8IsKeptRepaired) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    UnitRecord unit = SampleUnit(1);
    unit.station =
        "Stra\xDF"
        "e-3";  // Latin-1 from an old shell
    unit.reason = std::string("bad\0byte", 8);
    {
        auto store = OpenStore(path);
        ASSERT_TRUE(store);
        ASSERT_EQ(store->Record(unit), "");
    }
    const auto read = Read(path);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].station,
              "Stra\xEF\xBF\xBD"
              "e-3");
    EXPECT_EQ(read[0].reason,
              "bad\xEF\xBF\xBD"
              "byte");
}

TEST(LocalStoreTest, FiltersSelectExactlyTheUnitsAsked) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    std::vector<UnitRecord> all;
    {
        auto store = OpenStore(path);
        ASSERT_TRUE(store);
        for (int i = 0; i < 24; ++i) {
            all.push_back(SampleUnit(i, i < 12 ? "line-1" : "line-2"));
            ASSERT_EQ(store->Record(all.back()), "");
        }
    }
    const auto at = [&](int i) { return all[static_cast<size_t>(i)].finishedAt; };
    const auto F = [](const std::function<void(UnitFilter&)>& set) {
        UnitFilter filter;
        set(filter);
        return filter;
    };
    struct Case {
        const char* name;
        UnitFilter filter;
        std::function<bool(int)> wanted;
    };
    const std::vector<Case> cases = {
        {"all", {}, [](int) { return true; }},
        {"since", F([&](UnitFilter& f) { f.since = at(5); }), [](int i) { return i >= 5; }},
        {"until", F([&](UnitFilter& f) { f.until = at(5); }), [](int i) { return i < 5; }},
        {"between", F([&](UnitFilter& f) {
             f.since = at(3);
             f.until = at(9);
         }),
         [](int i) { return i >= 3 && i < 9; }},
        {"failed", F([](UnitFilter& f) { f.result = UnitResult::kFailed; }),
         [](int i) { return i % 4 == 2; }},
        {"station", F([](UnitFilter& f) { f.station = "line-2"; }), [](int i) { return i >= 12; }},
        {"batch", F([](UnitFilter& f) { f.batch = "WO-1"; }), [](int i) { return i % 3 == 1; }},
        {"profile name", F([](UnitFilter& f) { f.profile = "p1.json"; }),
         [](int i) { return i % 2 == 1; }},
        {"profile digest", F([](UnitFilter& f) { f.profile = "aaaaaaaaaa"; }),
         [](int i) { return i % 2 == 0; }},
        {"combined", F([&](UnitFilter& f) {
             f.since = at(6);
             f.result = UnitResult::kWritten;
             f.station = "line-1";
             f.batch = "WO-2";
         }),
         [](int i) { return i >= 6 && i < 12 && i % 4 == 0 && i % 3 == 2; }},
        {"latest 5", F([](UnitFilter& f) { f.limit = 5; }), [](int i) { return i >= 19; }},
        {"latest 3 failed", F([](UnitFilter& f) {
             f.result = UnitResult::kFailed;
             f.limit = 3;
         }),
         [](int i) { return i % 4 == 2 && i >= 14; }},
        {"no station", F([](UnitFilter& f) { f.station = "line-9"; }), [](int) { return false; }},
        {"quote in a name", F([](UnitFilter& f) { f.station = "line-1' OR '1'='1"; }),
         [](int) { return false; }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (int i = 0; i < 24; ++i) {
            if (c.wanted(i)) {
                expected.push_back(all[static_cast<size_t>(i)].id);
            }
        }
        std::vector<std::string> got;
        for (const UnitRecord& unit : Read(path, c.filter)) {
            got.push_back(unit.id);
        }
        EXPECT_EQ(got, expected) << c.name;  // and oldest first
    }
}

TEST(LocalStoreTest, AUnitIsFoundByItsIdOrTheStartOfIt) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    UnitRecord a = SampleUnit(1);
    UnitRecord b = SampleUnit(2);
    a.id = "0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9d";
    b.id = "0190c2a4-5b1f-7000-8000-000000000000";
    {
        auto store = OpenStore(path);
        ASSERT_TRUE(store);
        ASSERT_EQ(store->Record(a), "");
        ASSERT_EQ(store->Record(b), "");
    }
    std::string error;
    auto source = OpenUnitSource(path, error);
    ASSERT_TRUE(source) << error;
    UnitRecord found;
    EXPECT_EQ(source->Find(a.id, found), "");
    EXPECT_EQ(UnitDifference(found, a), "");
    EXPECT_EQ(source->Find("0190C2A4-5B1F", found), "");
    EXPECT_EQ(found.id, b.id);
    EXPECT_EQ(source->Find("0190c2a4-5b1", found),
              "0190c2a4-5b1: several units' ids start with this; give more of it");
    EXPECT_EQ(source->Find("0190c2a5", found), "0190c2a5: no unit has this id");
    EXPECT_EQ(source->Find("x' OR 1=1", found), "x' OR 1=1: no unit has this id");
}

TEST(LocalStoreTest, RecordingAUnitAgainKeepsItOnce) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    const UnitRecord unit = SampleUnit(4);
    {
        auto store = OpenStore(path);
        ASSERT_TRUE(store);
        ASSERT_EQ(store->Record(unit), "");
        ASSERT_EQ(store->Record(unit), "");  // a retry after a failure that had committed
        OutboxState outbox;
        ASSERT_EQ(store->Outbox(outbox), "");
        EXPECT_EQ(outbox.waiting, 1);
    }
    EXPECT_EQ(Read(path).size(), 1u);
}

TEST(LocalStoreTest, AUnitTheStoreCannotKeepIsRefusedWithTheReason) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    auto store = OpenStore(path);
    ASSERT_TRUE(store);
    struct Case {
        const char* reason;
        std::function<void(UnitRecord&)> spoil;
    };
    const Case cases[] = {
        {"id \"unit-7\" is not a UUID", [](UnitRecord& u) { u.id = "unit-7"; }},
        {"has no station", [](UnitRecord& u) { u.station.clear(); }},
        {"has no port", [](UnitRecord& u) { u.port.clear(); }},
        {"SHA-256 is not 64", [](UnitRecord& u) { u.profileSha256 = "ABC"; }},
        {"duration is negative", [](UnitRecord& u) { u.duration = std::chrono::milliseconds(-1); }},
        {"exit code 300", [](UnitRecord& u) { u.exitCode = 300; }},
        {"no program version", [](UnitRecord& u) { u.programVersion.clear(); }},
    };
    for (const Case& c : cases) {
        UnitRecord unit = SampleUnit(0);
        c.spoil(unit);
        const std::string error = store->Record(unit);
        EXPECT_NE(error.find(path + ": the unit is not recorded: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    store.reset();
    EXPECT_TRUE(Read(path).empty());
}

TEST(LocalStoreTest, ThreadsRecordingAtOnceLoseNothing) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    constexpr int kThreads = 6;
    constexpr int kEach = 60;
    std::set<std::string> ids;
    {
        auto store = OpenStore(path);
        ASSERT_TRUE(store);
        std::vector<std::vector<UnitRecord>> units(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kEach; ++i) {
                units[static_cast<size_t>(t)].push_back(SampleUnit(i, "port-" + std::to_string(t)));
                ids.insert(units[static_cast<size_t>(t)].back().id);
            }
        }
        std::vector<std::string> errors(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (const UnitRecord& unit : units[static_cast<size_t>(t)]) {
                    if (std::string e = store->Record(unit); !e.empty()) {
                        errors[static_cast<size_t>(t)] = e;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (const std::string& error : errors) {
            EXPECT_EQ(error, "");
        }
    }
    std::set<std::string> read;
    for (const UnitRecord& unit : Read(path)) {
        read.insert(unit.id);
    }
    EXPECT_EQ(read, ids);
}

// A station killed at any moment keeps every unit it reported recorded.
TEST(LocalStoreTest, AKilledStationKeepsEveryUnitItReported) {
    test::ScratchDir dir("units");
    const std::string path = dir.Path() + "/units.sqlite";
    test::ForkedChild station([&](const test::ForkedChild::Channel& channel) {
        std::string error;
        auto store = UnitStore::Open(test::StoreAt(path), error);
        if (!store) {
            channel.Report("cannot open: " + error);
            return 1;
        }
        for (int i = 0;; ++i) {
            const UnitRecord unit = SampleUnit(i);
            if (const std::string e = store->Record(unit); !e.empty()) {
                channel.Report("cannot record: " + e);
                return 1;
            }
            channel.Report(unit.id);
        }
    });
    std::vector<std::string> reported;
    while (reported.size() < 40) {
        const std::string line = station.Line(std::chrono::seconds(30));
        ASSERT_TRUE(line.size() == 36) << line;
        reported.push_back(line);
    }
    station.Kill();  // in the middle of a unit, most likely
    // Lines already written before the kill but not yet read.
    for (std::string line; !(line = station.Line(std::chrono::milliseconds(0))).empty();) {
        reported.push_back(line);
    }
    std::set<std::string> held;
    for (const UnitRecord& unit : Read(path)) {
        held.insert(unit.id);
    }
    for (const std::string& id : reported) {
        EXPECT_TRUE(held.count(id) == 1) << id << " was reported recorded and is lost";
    }
    // And the file takes units again after the kill.
    auto store = OpenStore(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Record(SampleUnit(1000)), "");
}

TEST(StoreDefaultsTest, TheFileIsInTheUsersDataFolder) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string data = savedData != nullptr ? savedData : "";
    setenv("HOME", std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root", 1);
    const std::string home = std::getenv("HOME");
    setenv("XDG_DATA_HOME", "/srv/line/data", 1);
    EXPECT_EQ(DefaultDatabasePath(), "/srv/line/data/marovel/units.sqlite");
    setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored, as the convention says
    EXPECT_EQ(DefaultDatabasePath(), home + "/.local/share/marovel/units.sqlite");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultDatabasePath(), home + "/.local/share/marovel/units.sqlite");
    if (savedData != nullptr) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    EXPECT_FALSE(DefaultStationName().empty());
}

}  // namespace
}  // namespace marovel::units
