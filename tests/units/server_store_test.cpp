// The floor's server: a PostgreSQL server that this test program starts for
// itself (initdb and pg_ctl into a scratch folder). Units reach it field for
// field and answer the same queries as the station's file; each arrives
// once when an acknowledgement is lost, when the server stops in the middle
// of a run, when a station is killed (also between the server's commit and
// its own), and when many station processes write at once. Passwords never
// show; a newer server schema is refused with the units kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <thread>

#include "ack_cutting_proxy.h"
#include "sender_log.h"
#include "support/forked_child.h"
#include "support/postgres_server.h"
#include "support/scratch_dir.h"
#include "unit_samples.h"
#include "units/unit_source.h"
#include "units/unit_store.h"

namespace marovel::units {
namespace {

using namespace std::chrono_literals;
using test::SampleUnit;
using Kind = SenderEvent::Kind;

// Quick retries, and bounds a loaded CI machine meets with room to spare.
SenderTiming TestTiming() {
    SenderTiming timing;
    timing.firstRetry = 20ms;
    timing.longestRetry = 500ms;
    timing.requestTimeout = 30s;
    timing.flushBound = 30s;
    timing.batchSize = 50;
    return timing;
}

StoreOptions Options(const std::string& path, const std::string& server, test::SenderLog* log) {
    StoreOptions options = test::StoreAt(path);
    options.server = server;
    options.sender = TestTiming();
    if (log != nullptr) {
        options.observer = log->Observer();
    }
    return options;
}

// Waits until the store's outbox is empty; false at the deadline.
bool OutboxEmpties(UnitStore& store, test::SenderLog& log,
                   std::chrono::milliseconds timeout = 120s) {
    return log.WaitUntil(
        [&] {
            OutboxState state;
            return store.Outbox(state).empty() && state.waiting == 0;
        },
        timeout);
}

class ServerStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::PostgresServer::BinFolder().empty()) {
            s_server = new test::PostgresServer();
        }
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (s_server == nullptr) {
            GTEST_SKIP() << test::PostgresServer::kMissingMessage;
        }
        ASSERT_EQ(s_server->Failure(), "");
        // A database of the test's own, named after it.
        m_database = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : m_database) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        ASSERT_TRUE(Server().CreateDatabase(m_database)) << Server().Failure();
    }
    static test::PostgresServer& Server() { return *s_server; }
    std::string Url() const { return s_server->Url(m_database); }
    std::string Sql(const std::string& sql) {
        const std::string value = Server().Sql(m_database, sql);
        EXPECT_EQ(Server().Failure(), "") << sql;
        return value;
    }
    std::vector<UnitRecord> ReadServer(const UnitFilter& filter = {}) {
        std::string error;
        auto source = OpenUnitSource(Url(), error);
        EXPECT_TRUE(source) << error;
        std::vector<UnitRecord> units;
        if (source) {
            EXPECT_EQ(source->Query(filter, [&](const UnitRecord& u) { units.push_back(u); }), "");
        }
        return units;
    }

    std::string m_database;
    test::ScratchDir m_dir{"units-server"};
    static test::PostgresServer* s_server;
};

test::PostgresServer* ServerStoreTest::s_server = nullptr;

TEST_F(ServerStoreTest, UnitsReachTheServerFieldForField) {
    std::vector<UnitRecord> units;
    for (int i = 0; i < 8; ++i) {
        units.push_back(SampleUnit(i));
    }
    units[5].station =
        "Stra\xDF"
        "e-5";  // kept repaired, as the server needs UTF-8
    units[6].before.reset();
    units[6].after.reset();
    const std::string path = m_dir.Path() + "/units.sqlite";
    test::SenderLog log;
    {
        std::string error;
        auto store = UnitStore::Open(Options(path, Url(), &log), error);
        ASSERT_TRUE(store) << error;
        for (const UnitRecord& unit : units) {
            ASSERT_EQ(store->Record(unit), "");
        }
        ASSERT_TRUE(OutboxEmpties(*store, log)) << ::testing::PrintToString(log.Failures());
        OutboxState state;
        ASSERT_EQ(store->Outbox(state), "");
        EXPECT_EQ(state.sent, 8);
        EXPECT_EQ(state.lastFailure, "");
    }
    units[5].station =
        "Stra\xEF\xBF\xBD"
        "e-5";
    const std::vector<UnitRecord> read = ReadServer();
    ASSERT_EQ(read.size(), units.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(test::UnitDifference(read[i], units[i]), "");
    }
    EXPECT_EQ(Sql("SELECT version FROM marovel_schema"), "1");
    std::string error;
    auto source = OpenUnitSource(Url(), error);
    ASSERT_TRUE(source) << error;
    UnitRecord found;
    EXPECT_EQ(source->Find(units[3].id.substr(0, 30), found), "");
    EXPECT_EQ(found.id, units[3].id);
    EXPECT_EQ(source->Find("ffffffff", found), "ffffffff: no unit has this id");
}

TEST_F(ServerStoreTest, TheServerAnswersEveryFilterAsTheFileDoes) {
    const std::string path = m_dir.Path() + "/units.sqlite";
    std::vector<UnitRecord> all;
    test::SenderLog log;
    {
        std::string error;
        auto store = UnitStore::Open(Options(path, Url(), &log), error);
        ASSERT_TRUE(store) << error;
        for (int i = 0; i < 24; ++i) {
            all.push_back(SampleUnit(i, i < 12 ? "line-1" : "line-2"));
            ASSERT_EQ(store->Record(all.back()), "");
        }
        ASSERT_TRUE(OutboxEmpties(*store, log));
    }
    std::vector<UnitFilter> filters(12);
    filters[1].since = all[5].finishedAt;
    filters[2].until = all[5].finishedAt;
    filters[3].result = UnitResult::kFailed;
    filters[4].station = "line-2";
    filters[5].batch = "WO-1";
    filters[6].profile = "p1.json";
    filters[7].profile = "aaaaaaaaaa";
    filters[8].limit = 5;
    filters[9].since = all[6].finishedAt;
    filters[9].result = UnitResult::kWritten;
    filters[9].station = "line-1";
    filters[10].result = UnitResult::kFailed;
    filters[10].limit = 3;
    filters[11].station = "line-1' OR '1'='1";
    const auto ids = [](const std::vector<UnitRecord>& units) {
        std::vector<std::string> ids;
        for (const UnitRecord& unit : units) {
            ids.push_back(unit.id);
        }
        return ids;
    };
    for (size_t f = 0; f < filters.size(); ++f) {
        std::vector<UnitRecord> local;
        std::string error;
        auto file = OpenUnitSource(path, error);
        ASSERT_TRUE(file) << error;
        ASSERT_EQ(file->Query(filters[f], [&](const UnitRecord& u) { local.push_back(u); }), "");
        EXPECT_EQ(ids(ReadServer(filters[f])), ids(local)) << "filter " << f;
        EXPECT_EQ(local.empty(), f == 11) << "filter " << f;
    }
}

TEST_F(ServerStoreTest, AUnitWhoseAcknowledgementIsLostIsStoredOnce) {
    test::AckCuttingProxy proxy(Server().Port());
    ASSERT_EQ(proxy.Failure(), "");
    proxy.Arm(1);
    const std::string url =
        Server().UrlOnPort(proxy.Port(), m_database) + "?sslmode=disable&gssencmode=disable";
    test::SenderLog log;
    std::set<std::string> ids;
    {
        std::string error;
        auto store = UnitStore::Open(Options(m_dir.Path() + "/units.sqlite", url, &log), error);
        ASSERT_TRUE(store) << error;
        for (int i = 0; i < 30; ++i) {
            const UnitRecord unit = SampleUnit(i);
            ids.insert(unit.id);
            ASSERT_EQ(store->Record(unit), "");
        }
        ASSERT_TRUE(OutboxEmpties(*store, log)) << ::testing::PrintToString(log.Failures());
    }
    // The first INSERT committed rows the sender never heard of; sent again,
    // they were stored once.
    const auto inserts = proxy.Inserts();
    ASSERT_GE(inserts.size(), 2u);
    EXPECT_TRUE(inserts[0].cut);
    EXPECT_FALSE(inserts[1].cut);
    size_t stored = 0;
    for (const auto& insert : inserts) {
        stored += std::stoul(insert.tag.substr(insert.tag.rfind(' ') + 1));
    }
    EXPECT_EQ(stored, 30u);  // "INSERT 0 30" then "INSERT 0 0"
    EXPECT_EQ(inserts[0].tag.substr(0, 9), "INSERT 0 ");
    EXPECT_GE(log.Count(Kind::kFailed), 1);
    EXPECT_EQ(Sql("SELECT count(*) FROM marovel_units"), "30");
    std::set<std::string> held;
    for (const UnitRecord& unit : ReadServer()) {
        held.insert(unit.id);
    }
    EXPECT_EQ(held, ids);
}

TEST_F(ServerStoreTest, UnitsRecordedWhileTheServerIsDownArriveOnceWhenItIsBack) {
    test::PostgresServer server;  // its own, to stop
    ASSERT_EQ(server.Failure(), "");
    test::SenderLog log;
    std::set<std::string> ids;
    std::string error;
    auto store =
        UnitStore::Open(Options(m_dir.Path() + "/units.sqlite", server.Url(), &log), error);
    ASSERT_TRUE(store) << error;
    const auto record = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const UnitRecord unit = SampleUnit(i);
            ids.insert(unit.id);
            ASSERT_EQ(store->Record(unit), "") << i;
        }
    };
    record(0, 150);
    ASSERT_TRUE(log.WaitUntil(
        [&] {
            OutboxState state;
            return store->Outbox(state).empty() && state.sent >= 30;
        },
        120s));
    // As if it crashed, whatever the sender is doing.
    ASSERT_TRUE(server.Stop(true)) << server.Failure();
    record(150, 300);  // the station carries on: nothing waits for the server
    ASSERT_TRUE(log.WaitUntil([&] { return log.Count(Kind::kFailed) >= 2; }, 120s));
    OutboxState state;
    ASSERT_EQ(store->Outbox(state), "");
    EXPECT_GE(state.waiting, 150);
    EXPECT_NE(state.lastFailure, "");
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_TRUE(OutboxEmpties(*store, log)) << ::testing::PrintToString(log.Failures());
    store.reset();
    EXPECT_EQ(server.Sql("postgres", "SELECT count(*) FROM marovel_units"), "300");
    EXPECT_EQ(server.Sql("postgres", "SELECT count(DISTINCT id) FROM marovel_units"), "300");
    std::set<std::string> held;
    auto source = OpenUnitSource(server.Url(), error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->Query({}, [&](const UnitRecord& u) { held.insert(u.id); }), "");
    EXPECT_EQ(held, ids);
}

// A station, as a process of its own: records `count` units, reporting each
// id, then reports "recorded" and stays until killed. With `holdAtCommit` its
// sender stops for good right after the server's first commit, before the
// outbox hears of it, and reports "committed".
std::unique_ptr<test::ForkedChild> StartStation(const std::string& path, const std::string& url,
                                                int count, bool holdAtCommit) {
    return std::make_unique<test::ForkedChild>([=](const test::ForkedChild::Channel& channel) {
        StoreOptions options = Options(path, url, nullptr);
        if (holdAtCommit) {
            options.observer = [&channel](const SenderEvent& event) {
                if (event.kind == Kind::kCommitted) {
                    channel.Report("committed");
                    test::StayUntilKilled();
                }
            };
        }
        std::string error;
        auto store = UnitStore::Open(options, error);
        if (!store) {
            channel.Report("cannot open: " + error);
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            const UnitRecord unit = SampleUnit(i, "killed");
            if (const std::string e = store->Record(unit); !e.empty()) {
                channel.Report("cannot record: " + e);
                return 1;
            }
            channel.Report(unit.id);
        }
        channel.Report("recorded");
        test::StayUntilKilled();
    });
}

TEST_F(ServerStoreTest, AKilledStationSendsItsOutboxWhenItStartsAgain) {
    struct Case {
        const char* name;
        bool serverReachable;  // else: killed with everything still queued
    };
    for (const Case c : {Case{"server down", false}, Case{"between the commits", true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.Path() + "/" + (c.serverReachable ? "b" : "a") + ".sqlite";
        // Port 1: nothing listens, every try is refused.
        const std::string url = c.serverReachable ? Url() : Server().UrlOnPort(1, m_database);
        std::set<std::string> reported;
        {
            auto station = StartStation(path, url, 40, c.serverReachable);
            for (bool recorded = false, committed = !c.serverReachable; !recorded || !committed;) {
                const std::string line = station->Line(60s);
                ASSERT_NE(line, "") << "the station went quiet";
                ASSERT_EQ(line.find("cannot"), std::string::npos) << line;
                if (line == "recorded") {
                    recorded = true;
                } else if (line == "committed") {
                    committed = true;
                } else {
                    reported.insert(line);
                }
            }
            station->Kill();
        }
        ASSERT_EQ(reported.size(), 40u);
        if (c.serverReachable) {
            // The first batch, committed, whatever it held when the sender took it.
            const int onServer = std::stoi(Sql("SELECT count(*) FROM marovel_units"));
            EXPECT_GE(onServer, 1);
            EXPECT_LE(onServer, 40);
        } else {
            EXPECT_EQ(Sql("SELECT to_regclass('marovel_units') IS NULL"), "t");
        }
        // Started again, pointed at the server: the outbox goes.
        test::SenderLog log;
        std::string error;
        auto store = UnitStore::Open(Options(path, Url(), &log), error);
        ASSERT_TRUE(store) << error;
        OutboxState state;
        ASSERT_EQ(store->Outbox(state), "");
        EXPECT_EQ(state.waiting, 40);  // the kill came before the outbox heard of any commit
        ASSERT_TRUE(OutboxEmpties(*store, log)) << ::testing::PrintToString(log.Failures());
        store.reset();
        EXPECT_EQ(Sql("SELECT count(*) FROM marovel_units WHERE station = 'killed'"), "40");
        std::set<std::string> held;
        UnitFilter killed;
        killed.station = "killed";
        for (const UnitRecord& unit : ReadServer(killed)) {
            held.insert(unit.id);
        }
        EXPECT_EQ(held, reported);
        Sql("DELETE FROM marovel_units");
    }
}

TEST_F(ServerStoreTest, ManyStationProcessesAtOnceLoseAndDoubleNothing) {
    constexpr int kStations = 6;
    constexpr int kEach = 150;
    std::vector<std::unique_ptr<test::ForkedChild>> stations;
    // Into a database with no schema yet: the stations also race to make it.
    for (int s = 0; s < kStations; ++s) {
        const std::string path = m_dir.Path() + "/station" + std::to_string(s) + ".sqlite";
        const std::string url = Url();
        stations.push_back(
            std::make_unique<test::ForkedChild>([=](const test::ForkedChild::Channel& channel) {
                test::SenderLog log;
                std::string error;
                auto store = UnitStore::Open(Options(path, url, &log), error);
                if (!store) {
                    channel.Report("cannot open: " + error);
                    return 1;
                }
                for (int i = 0; i < kEach; ++i) {
                    if (const std::string e =
                            store->Record(SampleUnit(i, "st-" + std::to_string(s)));
                        !e.empty()) {
                        channel.Report("cannot record: " + e);
                        return 1;
                    }
                }
                if (!OutboxEmpties(*store, log)) {
                    channel.Report("outbox not sent: " + ::testing::PrintToString(log.Failures()));
                    return 1;
                }
                channel.Report("sent");
                return 0;
            }));
    }
    for (auto& station : stations) {
        EXPECT_EQ(station->Line(180s), "sent");
        EXPECT_EQ(station->Wait(), 0);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM marovel_units"), std::to_string(kStations * kEach));
    EXPECT_EQ(Sql("SELECT count(DISTINCT id) FROM marovel_units"),
              std::to_string(kStations * kEach));
    EXPECT_EQ(Sql("SELECT count(DISTINCT station) FROM marovel_units"), std::to_string(kStations));
    EXPECT_EQ(
        Sql("SELECT max(n) FROM (SELECT count(*) AS n FROM marovel_units GROUP BY station) c"),
        std::to_string(kEach));
    EXPECT_EQ(Sql("SELECT count(*) FROM marovel_schema"), "1");
}

TEST_F(ServerStoreTest, APasswordIsNeverShown) {
    const std::string secret = "Sup3r-Secret";
    struct Case {
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"postgresql://marovel:" + secret + "@127.0.0.1:1/" + m_database,
         "postgresql://marovel:***@127.0.0.1:1/" + m_database},
        {"postgres://127.0.0.1:1/" + m_database + "?user=marovel&password=" + secret,
         "postgres://127.0.0.1:1/" + m_database + "?user=marovel&password=***"},
        {"postgresql://marovel:Sup%33r-Secret@127.0.0.1:1/" + m_database,  // %33 is '3'
         "postgresql://marovel:***@127.0.0.1:1/" + m_database},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        test::SenderLog log;
        std::string error;
        auto store = UnitStore::Open(
            Options(m_dir.Path() + "/p" + std::to_string(n++) + ".sqlite", c.url, &log), error);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(store->ServerShown(), c.shown);
        ASSERT_EQ(store->Record(SampleUnit(1)), "");
        ASSERT_TRUE(log.WaitUntil([&] { return log.Count(Kind::kFailed) >= 1; }, 60s));
        const std::string reason = log.Failures().front();
        EXPECT_EQ(reason.find(c.shown + ": cannot connect: "), 0u) << reason;
        EXPECT_EQ(reason.find("Secret"), std::string::npos) << reason;
        OutboxState state;
        ASSERT_EQ(store->Outbox(state), "");
        EXPECT_EQ(state.lastFailure.find("Secret"), std::string::npos) << state.lastFailure;
        EXPECT_FALSE(OpenUnitSource(c.url, error));
        EXPECT_EQ(error.find(c.shown + ": cannot connect: "), 0u) << error;
        EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
    }
    // A URL that libpq refuses is refused at once, its password hidden too.
    std::string error;
    EXPECT_FALSE(UnitStore::Open(Options(m_dir.Path() + "/bad.sqlite",
                                         "postgresql://marovel:pa%zz-Secret@127.0.0.1/x", nullptr),
                                 error));
    EXPECT_EQ(error.find("postgresql://marovel:***@127.0.0.1/x: "), 0u) << error;
    EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
    EXPECT_FALSE(UnitStore::Open(
        Options(m_dir.Path() + "/bad.sqlite", "host=db password=" + secret, nullptr), error));
    EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
    // The real server takes the URL (it trusts the test's user); only the shown form hides it.
    const std::string url = "postgresql://marovel:" + secret +
                            "@127.0.0.1:" + std::to_string(Server().Port()) + "/" + m_database;
    test::SenderLog log;
    auto store = UnitStore::Open(Options(m_dir.Path() + "/good.sqlite", url, &log), error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(store->Record(SampleUnit(2)), "");
    ASSERT_TRUE(OutboxEmpties(*store, log));
    auto source = OpenUnitSource(url, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->Shown().find("Secret"), std::string::npos);
}

TEST_F(ServerStoreTest, ANewerServerSchemaIsRefusedAndTheUnitsWait) {
    Sql("CREATE TABLE marovel_schema (version integer NOT NULL); "
        "INSERT INTO marovel_schema VALUES (7)");
    test::SenderLog log;
    std::string error;
    auto store = UnitStore::Open(Options(m_dir.Path() + "/units.sqlite", Url(), &log), error);
    ASSERT_TRUE(store) << error;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(store->Record(SampleUnit(i)), "");
    }
    ASSERT_TRUE(log.WaitUntil([&] { return log.Count(Kind::kFailed) >= 2; }, 60s));
    EXPECT_EQ(log.Failures().front(),
              Url() +
                  ": the server's unit schema is version 7, newer than this Marovel knows "
                  "(1); update Marovel");
    OutboxState state;
    ASSERT_EQ(store->Outbox(state), "");
    EXPECT_EQ(state.waiting, 3);
    EXPECT_FALSE(OpenUnitSource(Url(), error));
    EXPECT_EQ(error, Url() +
                         ": the server's unit schema is version 7, newer than this Marovel "
                         "knows (1); update Marovel");
    EXPECT_EQ(Sql("SELECT to_regclass('marovel_units') IS NULL"), "t");  // nothing made
}

TEST_F(ServerStoreTest, AServerWithoutUnitsSaysSo) {
    std::string error;
    EXPECT_FALSE(OpenUnitSource(Url(), error));
    EXPECT_EQ(error, Url() + ": holds no Marovel units yet (no station has sent any)");
}

TEST_F(ServerStoreTest, ClosingTheStoreSendsWhatItCanWithinItsBound) {
    const std::string sent = m_dir.Path() + "/sent.sqlite";
    const std::string kept = m_dir.Path() + "/kept.sqlite";
    std::string error;
    {
        auto store = UnitStore::Open(Options(sent, Url(), nullptr), error);
        ASSERT_TRUE(store) << error;
        for (int i = 0; i < 120; ++i) {
            ASSERT_EQ(store->Record(SampleUnit(i)), "");
        }
    }  // closed at once: the sender flushes before it ends
    EXPECT_EQ(Sql("SELECT count(*) FROM marovel_units"), "120");
    {
        auto store =
            UnitStore::Open(Options(kept, Server().UrlOnPort(1, m_database), nullptr), error);
        ASSERT_TRUE(store) << error;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(store->Record(SampleUnit(i)), "");
        }
    }  // the server cannot be reached: closing gives up after one try
    auto store = UnitStore::Open(test::StoreAt(kept), error);
    ASSERT_TRUE(store) << error;
    OutboxState state;
    ASSERT_EQ(store->Outbox(state), "");
    EXPECT_EQ(state.waiting, 20);  // kept for the next start
    auto again = UnitStore::Open(test::StoreAt(sent), error);
    ASSERT_TRUE(again) << error;
    ASSERT_EQ(again->Outbox(state), "");
    EXPECT_EQ(state.waiting, 0);
}

}  // namespace
}  // namespace marovel::units
