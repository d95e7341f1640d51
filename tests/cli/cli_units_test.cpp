// marovel-cli provision and units with the unit database, as a station and
// a floor run them: every unit one row, one log line and one output line
// made from one record, read back by `units`; a database that cannot be
// opened stops the station before any hub, and one locked while it runs
// loses no unit; several stations into one PostgreSQL server, the server
// stopped and started again under a running station, and a station killed
// with SIGKILL whose outbox goes out when it runs again.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/choice_json.h"
#include "config/hex_text.h"
#include "hubsim/hub_simulator.h"
#include "support/json_lines.h"
#include "support/postgres_server.h"
#include "support/run_program.h"
#include "support/running_program.h"
#include "support/scratch_dir.h"
#include "support/simulated_hub.h"

namespace marovel::test {
namespace {

using hubsim::Behaviour;
using hubsim::FrameKind;
using hubsim::HubSimulator;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline{30000};

// A hub that takes configuration at any time once powered up; one not
// powered up does not answer within any test's time.
std::unique_ptr<HubSimulator> StartUnitHub(bool poweredUp) {
    Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    if (!poweredUp) {
        behaviour.powerUpAfter = std::chrono::hours(1);
    }
    return StartHub(behaviour);
}

size_t Count(const HubSimulator& hub, FrameKind kind) {
    const auto frames = hub.Frames();
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [kind](const auto& f) { return f.kind == kind; }));
}

std::string Contents(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

std::set<std::string> Ids(const std::vector<ProfileJson>& units) {
    std::set<std::string> ids;
    for (const ProfileJson& unit : units) {
        ids.insert(unit["id"].get<std::string>());
    }
    return ids;
}

// Files and servers tell nobody when they change: looked at every 20 ms up
// to the deadline.
bool Eventually(const std::function<bool()>& condition, milliseconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

ProgramRun Units(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {MAROVEL_CLI_PROGRAM, "units"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv);
}

class CliUnitsTest : public ::testing::Test {
protected:
    // The default unit database, here rather than in the user's.
    void SetUp() override { ASSERT_EQ(setenv("XDG_DATA_HOME", m_dir.c_str(), 1), 0); }

    const ScratchDir m_scratch{"cli-units"};
    const std::string m_dir = m_scratch.Path();
    const std::string m_profile =
        m_scratch.File("port3.json", R"({"format": "marovel-profile", "version": 1,
                                         "ports": [{}, {}, {"baud": 115200}, {}]})");
    const std::string m_db = m_dir + "/units.sqlite";
};

HubConfigRecord Provisioned() {
    HubConfigRecord record = hubsim::FactoryRecord();
    record.port3.baudIndex = 9;
    return record;
}

// Two hubs, one written and one that holds the profile already; then the
// station is started again and takes the first hub once more. Each unit is
// one row whose id the log line and `units` share, the run's counter starts
// at 1 again but the ids never repeat, and `units` filters, exports and
// shows them.
TEST_F(CliUnitsTest, EveryUnitIsOneRowAndOneLogLineAndUnitsReadsThemBack) {
    auto fresh = StartUnitHub(true);
    auto done = StartUnitHub(true);
    ASSERT_TRUE(fresh && done);
    done->SetConfig(Provisioned());
    const std::string log = m_dir + "/units.log";
    const std::vector<std::string> station = {
        "--db", m_db, "--station", "line 1", "--operator", "ann", "--batch", "WO-17", "--log", log};
    std::vector<std::string> first = {
        MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", fresh->SlavePath(), "--port",
        done->SlavePath(),   "--count",   "2"};
    first.insert(first.end(), station.begin(), station.end());
    const ProgramRun run = RunProgram(first);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::vector<std::string> again = {MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port",
                                      fresh->SlavePath(),  "--count",   "1"};
    again.insert(again.end(), station.begin(), station.end());
    const ProgramRun second = RunProgram(again);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.rfind(fresh->SlavePath() + ": unit 1: unchanged", 0), 0u) << second.out;

    const std::vector<ProfileJson> logged = JsonLines(Contents(log));
    ASSERT_EQ(logged.size(), 3u) << Contents(log);
    for (const ProfileJson& line : logged) {
        EXPECT_EQ(line["format"], "marovel-unit");
        EXPECT_EQ(line["version"], 1);
        EXPECT_EQ(line["station"], "line 1");
        EXPECT_EQ(line["operator"], "ann");
        EXPECT_EQ(line["batch"], "WO-17");
        EXPECT_EQ(line["profile"], "port3.json");
        EXPECT_EQ(line["profile_sha256"].get<std::string>().size(), 64u);
        EXPECT_FALSE(line["program_version"].get<std::string>().empty());
    }
    EXPECT_EQ(logged[2]["unit"], 1);  // the counter is the run's

    const ProgramRun all = Units({"--db", m_db, "--json"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const std::vector<ProfileJson> rows = JsonLines(all.out);
    ASSERT_EQ(rows.size(), 3u) << all.out;
    EXPECT_EQ(Ids(rows), Ids(logged));
    EXPECT_EQ(Ids(rows).size(), 3u);
    for (const ProfileJson& row : rows) {
        const auto line = std::find_if(logged.begin(), logged.end(),
                                       [&](const ProfileJson& l) { return l["id"] == row["id"]; });
        ASSERT_NE(line, logged.end());
        for (const char* key : {"time", "port", "result", "exit", "before", "after", "station",
                                "operator", "batch", "profile", "profile_sha256"}) {
            EXPECT_EQ(row[key], (*line)[key]) << key;
        }
        EXPECT_EQ(row["duration_ms"], (*line)["duration_ms"]);
        EXPECT_EQ(row["format"], "marovel-unit-record");
        EXPECT_EQ(row["program_version"], (*line)["program_version"]);
    }

    // Filters, each narrowing: a table of what is asked and what comes back.
    const std::string sha = logged[0]["profile_sha256"].get<std::string>().substr(0, 12);
    const struct {
        std::vector<std::string> filter;
        size_t units;
    } queries[] = {
        {{"--result", "written"}, 1},   {{"--result", "unchanged"}, 2},
        {{"--station", "line 1"}, 3},   {{"--station", "line 2"}, 0},
        {{"--batch", "WO-17"}, 3},      {{"--profile", "port3.json"}, 3},
        {{"--profile", sha}, 3},        {{"--since", "1d"}, 3},
        {{"--until", "2000-01-01"}, 0}, {{"--since", "1d", "--result", "failed"}, 0},
    };
    for (const auto& query : queries) {
        std::vector<std::string> args = {"--db", m_db, "--json"};
        args.insert(args.end(), query.filter.begin(), query.filter.end());
        const ProgramRun found = Units(args);
        SCOPED_TRACE(query.filter[0] + " " + query.filter[1]);
        EXPECT_EQ(found.exitCode, 0) << found.err;
        EXPECT_EQ(JsonLines(found.out).size(), query.units) << found.out;
    }

    const ProgramRun csv = Units({"--db", m_db, "--csv"});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("id,time,", 0), 0u) << csv.out;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4) << csv.out;
    EXPECT_NE(csv.out.find("line 1,ann,WO-17"), std::string::npos) << csv.out;

    const ProgramRun table = Units({"--db", m_db});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4) << table.out;

    // Both hubs answer at once; either unit may end first.
    const auto writtenLine = std::find_if(logged.begin(), logged.end(), [](const ProfileJson& l) {
        return l["result"] == "written";
    });
    ASSERT_NE(writtenLine, logged.end());
    const std::string written = (*writtenLine)["id"];
    // Its start past the time (units of one millisecond share that).
    const ProgramRun show = Units({"--db", m_db, "show", written.substr(0, 24)});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find(written), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("  ports[2].baud: 9600 -> 115200\n"), std::string::npos) << show.out;

    const ProgramRun none = Units({"--db", m_db, "show", "ffffffff"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "units: ffffffff: no unit has this id\n");
    const ProgramRun badTime = Units({"--db", m_db, "--since", "yesterday"});
    EXPECT_EQ(badTime.exitCode, 2);
    EXPECT_EQ(badTime.err.rfind("units: --since: yesterday is no time", 0), 0u) << badTime.err;
}

// A database the station cannot record into stops it before it touches a
// hub, with one line that names the file (or the server, without its
// password), and leaves the file as it was.
TEST_F(CliUnitsTest, ADatabaseThatCannotBeOpenedStopsTheStationBeforeAnyHub) {
    const std::string garbage = "this is a shopping list, not a database\n";
    const std::string notDb = m_scratch.File("list.sqlite", garbage);
    const std::string damaged = m_scratch.File("damaged.sqlite", "");
    {
        // A unit database whose pages after the header are overwritten.
        auto hub = StartUnitHub(true);
        ASSERT_TRUE(hub);
        const ProgramRun made =
            RunProgram({MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hub->SlavePath(),
                        "--count", "1", "--db", damaged, "--station", "s"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        const std::string junk(8000, '\x5A');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        ASSERT_TRUE(file.good());
    }
    const struct {
        const char* what;
        std::string db;
        std::string error;  // the start of standard error
    } cases[] = {
        {"a file that is no database", notDb, notDb + ": not a Marovel unit database"},
        {"a damaged unit database", damaged, damaged + ": "},
        {"a folder that cannot be made", "/dev/null/units.sqlite", "/dev/null/units.sqlite: "},
        {"a server URL libpq refuses", "postgresql://ann:s3cret@db.floor/units?colour=blue",
         "postgresql://ann:***@db.floor/units?colour=blue: invalid URI query parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Contents(c.db);
        auto hub = StartUnitHub(true);
        ASSERT_TRUE(hub);
        const ProgramRun run = RunProgram({MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port",
                                           hub->SlavePath(), "--count", "1", "--db", c.db});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Count(*hub, FrameKind::kGet), 0u);
        EXPECT_EQ(Contents(c.db), before);
    }
    EXPECT_EQ(Contents(notDb), garbage);
    const ProgramRun read = Units({"--db", notDb});
    EXPECT_EQ(read.exitCode, 2);
    EXPECT_EQ(read.err.rfind("units: " + notDb + ": not a Marovel unit database", 0), 0u)
        << read.err;
}

// Another program holds the database locked when a unit ends: after the
// busy wait the station says so, the unit still reaches the log and
// standard output, no more units are taken up, and it exits 2.
TEST_F(CliUnitsTest, ADatabaseLockedWhileTheStationRunsLosesNoUnit) {
    auto hub = StartUnitHub(false);
    ASSERT_TRUE(hub);
    const std::string log = m_dir + "/locked.log";
    RunningProgram cli({MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hub->SlavePath(),
                        "--db", m_db, "--station", "s", "--log", log});
    ASSERT_EQ(cli.Failure(), "");
    // The station has made its file once it polls the hub.
    ASSERT_TRUE(
        hub->WaitUntil([](const hubsim::HubState& s) { return !s.frames.empty(); }, kDeadline));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_db.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    hub->PowerCycle();

    const ProgramRun run = cli.Finish(kDeadline);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(
        run.err.find(m_db + ": locked by another program (waited 5 s): database is locked; the "
                            "unit is not recorded; it goes on to the log; no more units are "
                            "taken up\n"),
        std::string::npos)
        << run.err;
    const std::vector<ProfileJson> logged = JsonLines(Contents(log));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["result"], "written");
    EXPECT_EQ(run.out.rfind(hub->SlavePath() + ": unit 1: written and verified", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("provision: 1 unit in "), std::string::npos) << run.err;
    ASSERT_EQ(sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
}

// A station's configuration file gives provision its options, paths taken
// from the file's folder, and the command line wins over it; a file that is
// not one is refused with the key or the reason, before any hub.
TEST_F(CliUnitsTest, AStationFileGivesTheOptionsAndTheCommandLineWins) {
    auto hub = StartUnitHub(true);
    ASSERT_TRUE(hub);
    std::filesystem::create_directories(m_dir + "/stations");
    std::filesystem::copy_file(m_profile, m_dir + "/stations/hub.json");
    const std::string config = m_scratch.File(
        "stations/line1.json", R"({"profile": "hub.json", "port": [")" + hub->SlavePath() +
                                   R"("], "log": "line1.log", "count": 1, "db": "line1.sqlite",
                                   "station": "line1", "operator": "ann", "batch": "WO-1"})");
    const ProgramRun run = RunProgram(
        {MAROVEL_CLI_PROGRAM, "provision", "--config", config, "--batch", "WO-2", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<ProfileJson> logged = JsonLines(Contents(m_dir + "/stations/line1.log"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(JsonLines(run.out), logged);
    EXPECT_EQ(logged[0]["station"], "line1");
    EXPECT_EQ(logged[0]["operator"], "ann");
    EXPECT_EQ(logged[0]["batch"], "WO-2");
    EXPECT_EQ(logged[0]["profile"], "hub.json");
    const ProgramRun units = Units({"--db", m_dir + "/stations/line1.sqlite", "--json"});
    ASSERT_EQ(JsonLines(units.out).size(), 1u) << units.err;
    EXPECT_EQ(JsonLines(units.out)[0]["id"], logged[0]["id"]);

    const struct {
        const char* text;
        std::string error;
    } bad[] = {
        {R"({"port": "/dev/ttyUSB0", "baud": 9600})", ": unknown key \"baud\" (the keys are "},
        {R"({"count": "3"})", ": \"count\" is a whole number above 0"},
        {R"({"count": 0})", ": \"count\" is a whole number above 0"},
        {R"({"port": ["/dev/ttyUSB0", 7]})", ": \"port\" is a text or a list of texts"},
        {R"({"reset": "yes"})", ": \"reset\" is true or false"},
        {R"({"count": 3)", ": not a station configuration (JSON): "},
        {R"(["port"])", ": not a station configuration: a JSON object"},
        {"\xff\xfe{}", ": not a station configuration (JSON): "},
        {R"({"count": 1})", "FILE is required (on the command line or in the --config file)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        const std::string file = m_scratch.File("stations/bad.json", c.text);
        const ProgramRun refused = RunProgram({MAROVEL_CLI_PROGRAM, "provision", "--config", file});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
    }
    EXPECT_EQ(Count(*hub, FrameKind::kSet), 1u);
}

// A floor: stations record into their own files and one server. Several at
// once lose and double nothing; a server stopped under a running station
// gets the units recorded meanwhile once it is back; a station killed with
// SIGKILL while the server is down says what waits when it is stopped, and
// sends its outbox when it runs again with the server back.
class CliFloorTest : public CliUnitsTest {
protected:
    void SetUp() override {
        CliUnitsTest::SetUp();
        if (PostgresServer::BinFolder().empty()) {
            GTEST_SKIP() << PostgresServer::kMissingMessage;
        }
        m_server = std::make_unique<PostgresServer>();
        ASSERT_EQ(m_server->Failure(), "");
        ASSERT_TRUE(m_server->CreateDatabase("floor")) << m_server->Failure();
        m_url = m_server->Url("floor");
    }

    // The units on the server; -1 while it cannot be asked (not running,
    // or no table yet).
    int ServerUnits() {
        const std::string count = m_server->Sql("floor", "SELECT count(*) FROM marovel_units");
        return count.empty() ? -1 : std::stoi(count);
    }

    std::vector<ProfileJson> ServerRows() {
        const ProgramRun read = Units({"--db", m_url, "--json"});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        return JsonLines(read.out);
    }

    std::unique_ptr<PostgresServer> m_server;
    std::string m_url;
};

TEST_F(CliFloorTest, StationsAtOnceIntoOneServerLoseAndDoubleNothing) {
    constexpr int kStations = 3;
    constexpr int kHubsEach = 2;
    std::vector<std::unique_ptr<HubSimulator>> hubs;
    std::vector<std::unique_ptr<RunningProgram>> stations;
    for (int s = 0; s < kStations; ++s) {
        std::vector<std::string> argv = {MAROVEL_CLI_PROGRAM,
                                         "provision",
                                         m_profile,
                                         "--count",
                                         std::to_string(kHubsEach),
                                         "--db",
                                         m_dir + "/station" + std::to_string(s) + ".sqlite",
                                         "--db",
                                         m_url,
                                         "--station",
                                         "line" + std::to_string(s),
                                         "--log",
                                         m_dir + "/station" + std::to_string(s) + ".log"};
        for (int h = 0; h < kHubsEach; ++h) {
            hubs.push_back(StartUnitHub(true));
            ASSERT_TRUE(hubs.back());
            argv.insert(argv.end(), {"--port", hubs.back()->SlavePath()});
        }
        stations.push_back(std::make_unique<RunningProgram>(argv));
        ASSERT_EQ(stations.back()->Failure(), "");
    }
    std::vector<ProfileJson> logged;
    for (int s = 0; s < kStations; ++s) {
        const ProgramRun run = stations[static_cast<size_t>(s)]->Finish(kDeadline);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("wait"), std::string::npos) << run.err;  // nothing left unsent
        for (ProfileJson& line :
             JsonLines(Contents(m_dir + "/station" + std::to_string(s) + ".log"))) {
            logged.push_back(std::move(line));
        }
    }
    ASSERT_EQ(logged.size(), static_cast<size_t>(kStations * kHubsEach));
    const std::vector<ProfileJson> rows = ServerRows();
    EXPECT_EQ(rows.size(), logged.size());
    EXPECT_EQ(Ids(rows), Ids(logged));
    EXPECT_EQ(ServerUnits(), kStations * kHubsEach);
    for (int s = 0; s < kStations; ++s) {
        const ProgramRun one =
            Units({"--db", m_url, "--json", "--station", "line" + std::to_string(s)});
        EXPECT_EQ(JsonLines(one.out).size(), static_cast<size_t>(kHubsEach)) << one.out;
    }
}

TEST_F(CliFloorTest, UnitsRecordedWhileTheServerIsDownReachItAlsoAfterAKill) {
    auto hubs = std::vector<std::unique_ptr<HubSimulator>>();
    for (int h = 0; h < 3; ++h) {
        hubs.push_back(StartUnitHub(false));
        ASSERT_TRUE(hubs.back());
    }
    const std::string log = m_dir + "/floor.log";
    const auto station = [&] {
        return std::make_unique<RunningProgram>(std::vector<std::string>{
            MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", hubs[0]->SlavePath(), "--port",
            hubs[1]->SlavePath(), "--port", hubs[2]->SlavePath(), "--db", m_db, "--db", m_url,
            "--station", "line1", "--log", log});
    };
    const auto logged = [&](size_t units) {
        return Eventually([&] { return JsonLines(Contents(log)).size() >= units; });
    };

    auto running = station();
    ASSERT_EQ(running->Failure(), "");
    hubs[0]->PowerCycle();
    ASSERT_TRUE(Eventually([&] { return ServerUnits() == 1; })) << ServerUnits();

    // Stopped under the running station: the next unit is taken at once and
    // waits in the file; the server, back, gets it from the same station.
    ASSERT_TRUE(m_server->Stop()) << m_server->Failure();
    hubs[1]->PowerCycle();
    ASSERT_TRUE(logged(2));
    ASSERT_TRUE(m_server->Start()) << m_server->Failure();
    ASSERT_TRUE(Eventually([&] { return ServerUnits() == 2; })) << ServerUnits();

    // Down again, and the station killed after its third unit is logged.
    ASSERT_TRUE(m_server->Stop(true)) << m_server->Failure();
    hubs[2]->PowerCycle();
    ASSERT_TRUE(logged(3));
    ASSERT_TRUE(running->Signal(SIGKILL));
    const ProgramRun killed = running->Finish(kDeadline);
    EXPECT_EQ(killed.signal, SIGKILL);

    // Started again and stopped while the server is still down: it says
    // what waits for it. (An unpowered hub's GETs show the station is up.)
    auto unpowered = StartUnitHub(false);
    ASSERT_TRUE(unpowered);
    running = std::make_unique<RunningProgram>(std::vector<std::string>{
        MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", unpowered->SlavePath(), "--db", m_db,
        "--db", m_url, "--station", "line1"});
    ASSERT_EQ(running->Failure(), "");
    ASSERT_TRUE(unpowered->WaitUntil([](const hubsim::HubState& s) { return !s.frames.empty(); },
                                     kDeadline));
    ASSERT_TRUE(running->Signal(SIGTERM));
    const ProgramRun waiting = running->Finish(kDeadline);
    EXPECT_EQ(waiting.exitCode, 143) << waiting.err;
    EXPECT_NE(
        waiting.err.find("units: 1 unit waits in " + m_db + " for the server " + m_url + " ("),
        std::string::npos)
        << waiting.err;
    EXPECT_NE(waiting.err.find("; sent when the station runs again\n"), std::string::npos)
        << waiting.err;

    ASSERT_TRUE(m_server->Start()) << m_server->Failure();
    EXPECT_EQ(ServerUnits(), 2);

    // Started again on a socket with no adapter in it yet: no new unit, the
    // old one goes out.
    running = std::make_unique<RunningProgram>(std::vector<std::string>{
        MAROVEL_CLI_PROGRAM, "provision", m_profile, "--port", m_dir + "/no-adapter", "--db", m_db,
        "--db", m_url, "--station", "line1", "--log", log});
    ASSERT_EQ(running->Failure(), "");
    ASSERT_TRUE(Eventually([&] { return ServerUnits() == 3; })) << ServerUnits();
    ASSERT_TRUE(running->Signal(SIGTERM));
    const ProgramRun stopped = running->Finish(kDeadline);
    EXPECT_EQ(stopped.exitCode, 143) << stopped.err;
    EXPECT_NE(stopped.err.find("provision: 0 units in "), std::string::npos) << stopped.err;

    const std::vector<ProfileJson> lines = JsonLines(Contents(log));
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<ProfileJson> rows = ServerRows();
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(Ids(rows), Ids(lines));
    for (const auto& hub : hubs) {
        EXPECT_EQ(Count(*hub, FrameKind::kSet), 1u);
    }
}

}  // namespace
}  // namespace marovel::test
