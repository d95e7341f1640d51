// The record of units: what a station pays per unit, how fast units reach
// the floor's server, and queries over a large history.
//
//   1. Record into SQLite alone: units per second and the time per unit
//      (one synced transaction each) on the file system of --folder.
//   2. The same with a server named and its sender running, then with the
//      server stopped: the station's time per unit must not change.
//   3. The outbox: units per second into PostgreSQL (fsync on), from a
//      queue of --queued units.
//   4. Queries over --history units (default 1,000,000) with filters, in the
//      file and on the server, each the median of 5 runs (the first run
//      shown too), rows read and decoded as `marovel-cli units` reads them.
// The PostgreSQL server is the benchmark's own (initdb into a scratch folder).
#include <sys/statfs.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/postgres_server.h"
#include "units/local_unit_db.h"
#include "units/unit_source.h"
#include "units/unit_store.h"
#include "units/unit_time.h"

namespace marovel::bench {
namespace {

using namespace std::chrono_literals;
using units::UnitRecord;

// Builds the i-th synthetic unit. Besides the fields NewUnitRecord sets, all of it follows from i
// and at, so the same i gives the same station, batch and result in each part of the benchmark.
// Unit 42,007, for example, is station-07, operator 0, batch WO-0042, port ttyUSB7,
// line-profile-7.json, and took 27 ms. The SQL in Main that fills the server repeats these cycles,
// so a change to one belongs in both.
UnitRecord Unit(int64_t i, units::UnitTime at) {
    UnitRecord unit = units::NewUnitRecord();
    unit.finishedAt = at;
    // Between 20 and 59 ms. The start is derived from it on the next line, so that finish minus
    // start equals the duration.
    unit.duration = std::chrono::milliseconds(20 + i % 40);
    unit.startedAt = at - unit.duration;
    char text[64];
    std::snprintf(text, sizeof text, "station-%02d", static_cast<int>(i % 20));
    unit.station = text;
    unit.operatorName = "operator " + std::to_string(i % 7);
    // A thousand consecutive units share a batch, and the numbers begin again after 1,000,000
    // units. Units 42,000 to 42,999 are WO-0042, the batch that one of the queries asks for.
    std::snprintf(text, sizeof text, "WO-%04d", static_cast<int>((i / 1000) % 1000));
    unit.batch = text;
    unit.port = "/dev/ttyUSB" + std::to_string(i % 16);
    unit.byId =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A" + std::to_string(i % 16) + "-if00-port0";
    unit.profileName = "line-profile-" + std::to_string(i % 10) + ".json";
    // 63 equal letters from a to f and one digit make 64 characters, the length of a SHA-256 in
    // hex. The digit agrees with the one in the profile's name, but the letter moves on its own
    // cycle of six, so line-profile-3.json appears with b, d and f.
    unit.profileSha256 = std::string(63, 'a' + static_cast<char>(i % 6)) + std::to_string(i % 10);
    HubConfigRecord record{};
    record.hub.baudIndex = 3;
    // Stored before port3 is changed below, so the before and after records differ in that port's
    // baud index.
    unit.before = record;
    record.port3.baudIndex = 9;
    unit.after = record;
    // 2 % failed, 1 % interrupted, a fifth unchanged, the rest written.
    const int64_t r = i % 100;
    // In each hundred units, remainders 0 and 1 fail, 2 is interrupted, 3 to 22 are unchanged and
    // 23 to 99 are written. As 100 is a multiple of the 20 stations, failures fall on station-00
    // and station-01 only.
    unit.result = r < 2    ? units::UnitResult::kFailed
                  : r < 3  ? units::UnitResult::kInterrupted
                  : r < 23 ? units::UnitResult::kUnchanged
                           : units::UnitResult::kWritten;
    if (unit.result == units::UnitResult::kFailed) {
        unit.exitCode = 4;
        unit.reason = "no OK within 500 ms of SET";
    }
    return unit;
}

// One entry in ms for each recorded unit, while seconds covers the whole loop, including the
// making of the records.
struct Latency {
    std::vector<double> ms;
    double seconds = 0;
};

// Records n units one by one; false (with the reason printed) on a failure.
bool RecordUnits(units::UnitStore& store, int n, Latency& latency) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        const UnitRecord unit = Unit(i, units::UnitTimeNow());
        // Read after the record is made, so the per-unit time holds the store's Record call alone.
        const Clock::time_point before = Clock::now();
        if (const std::string error = store.Record(unit); !error.empty()) {
            std::fprintf(stderr, "units_store: %s\n", error.c_str());
            return false;
        }
        latency.ms.push_back(MsBetween(before, Clock::now()));
    }
    // Set only when all n units went in, so a Latency from a failed run has no usable rate.
    latency.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

// The rate divides by the whole loop's time and the other figures come from the single Record
// calls, so the rate is somewhat lower than the per-unit times alone would give. Use it only after
// RecordUnits has returned true.
void PrintLatency(const char* what, const Latency& latency) {
    std::printf("  %-44s %7.0f units/s; per unit median %.2f ms, p99 %.2f ms, max %.2f ms\n", what,
                static_cast<double>(latency.ms.size()) / latency.seconds, Median(latency.ms),
                Percentile(latency.ms, 99), Maximum(latency.ms));
}

// Names the file system under the folder, because the cost of a synced transaction depends on it
// and the figures mean little without it. A failed statfs gives "?" and the benchmark goes on.
std::string FileSystem(const std::string& folder) {
    struct statfs info;
    if (statfs(folder.c_str(), &info) != 0) {
        return "?";
    }
    switch (info.f_type) {
        case 0xEF53:
            return "ext4";
        case 0x01021994:
            return "tmpfs (no real sync)";
        case 0x9123683E:
            return "btrfs";
        case 0x58465342:
            return "xfs";
        case 0x794C7630:
            return "overlayfs";
        default:
            return "other";
    }
}

// Told by the sender after each batch, so that the wait for an empty
// outbox wakes when there is news, not on a timer.
class SenderNews {
public:
    // The returned callback keeps a pointer to this object, so the object must outlive the store
    // that calls it. Main declares the news before the store in each block, and the store is
    // therefore destroyed first.
    units::SenderObserver Observer() {
        return [this](const units::SenderEvent&) {
            {
                // The waiter asks the store and not this counter, but the mutex still matters: it
                // is held from the waiter's check until it sleeps, so an event cannot slip in
                // between and leave its notification unheard.
                std::lock_guard lock(m_mutex);
                ++m_events;
            }
            m_changed.notify_all();
        };
    }
    // Waits until the store's outbox is empty; false after the timeout.
    bool OutboxEmpties(units::UnitStore& store, std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before the first sleep, so an outbox that is already empty
        // returns at once, and it is tested a last time at the timeout. An error from Outbox
        // counts as not yet empty, so a lasting error ends as a timeout.
        return m_changed.wait_for(lock, timeout, [&] {
            units::OutboxState state;
            return store.Outbox(state).empty() && state.waiting == 0;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_events = 0;
};

struct QueryFigure {
    const char* name;
    units::UnitFilter filter;
};

// Each query 5 times; prints the first and the median, and the rows.
bool RunQueries(units::UnitSource& source, const std::vector<QueryFigure>& queries) {
    for (const QueryFigure& query : queries) {
        std::vector<double> times;
        size_t rows = 0;
        for (int run = 0; run < 5; ++run) {
            // Reset for each run, so the printed count is that of one run and not the sum of five.
            rows = 0;
            const Clock::time_point start = Clock::now();
            if (const std::string error =
                    source.Query(query.filter, [&](const UnitRecord&) { ++rows; });
                !error.empty()) {
                std::fprintf(stderr, "units_store: %s\n", error.c_str());
                return false;
            }
            times.push_back(MsBetween(start, Clock::now()));
        }
        std::printf("  %-44s %8zu rows  median %8.2f ms (first %.2f ms)\n", query.name, rows,
                    Median(times), times.front());
    }
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        UnitRecord found;
        const Clock::time_point start = Clock::now();
        source.Find("00000000", found);  // no such unit: the index answers
        times.push_back(MsBetween(start, Clock::now()));
    }
    std::printf("  %-44s %8s       median %8.2f ms\n", "one unit by id (show)", "", Median(times));
    return true;
}

}  // namespace

int Main(int argc, char** argv) {
    const int perUnit = static_cast<int>(OptionValue(argc, argv, "--units", 2000));
    const int queued = static_cast<int>(OptionValue(argc, argv, "--queued", 20000));
    const int64_t history = OptionValue(argc, argv, "--history", 1000000);
    const std::string parent = OptionText(argc, argv, "--folder", "/var/tmp");
    PrintHeader("Record of units: SQLite per station, PostgreSQL for the floor",
                "units recorded one by one (each a synced transaction), the outbox's rate "
                "into a PostgreSQL server with fsync on, and filtered queries over a large "
                "history");
    // mkdtemp replaces the six X characters in place, so from here on the string names the folder
    // that was really created.
    std::string folder = parent + "/marovel-units-bench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // Removes the scratch folder on each return below. It is declared before the server, the
    // stores and the sources, so those are destroyed first and their files are closed by then. The
    // error_code overload keeps remove_all from throwing on a file system error inside the
    // destructor.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{folder};
    std::printf("  files in %s (%s)\n", folder.c_str(), FileSystem(folder).c_str());

    test::PostgresServer server(test::PostgresServer::Options{.durable = true});
    if (!server.Failure().empty()) {
        std::fprintf(stderr, "units_store: %s\n", server.Failure().c_str());
        return 1;
    }
    std::string error;

    // 1. SQLite alone.
    Latency alone;
    {
        units::StoreOptions options;
        options.path = folder + "/alone.sqlite";
        auto store = units::UnitStore::Open(options, error);
        if (!store || !RecordUnits(*store, perUnit, alone)) {
            std::fprintf(stderr, "units_store: %s\n", error.c_str());
            return 1;
        }
    }
    PrintLatency("SQLite, no server", alone);

    // 2. With the sender running, then with the server stopped.
    Latency sending;
    Latency down;
    {
        SenderNews news;
        units::StoreOptions options;
        options.path = folder + "/station.sqlite";
        options.server = server.Url();
        options.observer = news.Observer();
        auto store = units::UnitStore::Open(options, error);
        // Waiting for the empty outbox ends the sending run cleanly: the next run starts with no
        // backlog, so its figures show the stopped server and not leftover work.
        if (!store || !RecordUnits(*store, perUnit, sending) || !news.OutboxEmpties(*store, 120s)) {
            std::fprintf(stderr, "units_store: the units did not reach the server %s\n",
                         error.c_str());
            return 1;
        }
        // The store stays open across the stop, so its sender keeps running against a server that
        // is gone while the next units are recorded.
        if (!server.Stop()) {
            std::fprintf(stderr, "units_store: %s\n", server.Failure().c_str());
            return 1;
        }
        if (!RecordUnits(*store, perUnit, down)) {
            return 1;
        }
        // The later parts use the same server, so it has to run again before this block ends.
        if (!server.Start()) {
            std::fprintf(stderr, "units_store: %s\n", server.Failure().c_str());
            return 1;
        }
    }
    PrintLatency("SQLite, sender sending to the server", sending);
    PrintLatency("SQLite, server stopped (sender retrying)", down);

    // 3. The outbox's rate: a queue recorded without a server, then sent.
    {
        const std::string path = folder + "/queue.sqlite";
        {
            units::LocalUnitDb db(path, units::LocalUnitDb::Mode::kCreate, 5s);
            std::vector<UnitRecord> batch;
            for (int i = 0; i < queued; ++i) {
                batch.push_back(Unit(i, units::UnitTimeNow()));
            }
            db.Insert(batch);
        }
        // Clears the rows of part 2. That store has gone out of scope, so its sender can no longer
        // add to the table while the queue is measured.
        server.Sql("postgres", "DELETE FROM marovel_units");
        SenderNews news;
        units::StoreOptions options;
        options.path = path;
        options.server = server.Url();
        options.observer = news.Observer();
        // Started before Open, so the rate includes opening the file and the sender's first
        // connection as well as the transfer.
        const Clock::time_point start = Clock::now();
        auto store = units::UnitStore::Open(options, error);
        if (!store || !news.OutboxEmpties(*store, 600s)) {
            std::fprintf(stderr, "units_store: the queue did not reach the server %s\n",
                         error.c_str());
            return 1;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("  %-44s %7.0f units/s (%d units in %.2f s, batches of %zu)\n",
                    "outbox into PostgreSQL", queued / seconds, queued, seconds,
                    units::SenderTiming{}.batchSize);
    }

    // 4. A large history.
    const units::UnitTime now = units::UnitTimeNow();
    // The gap between neighbouring units, cut to whole milliseconds. A year is 31,536,000,000 ms,
    // too large for 32 bits, hence the LL. With 1,000,000 units the gap is 31,536 ms, or about
    // 2,740 units a day.
    const auto spread = std::chrono::milliseconds(365LL * 24 * 3600 * 1000 / history);
    const std::string big = folder + "/history.sqlite";
    {
        const Clock::time_point start = Clock::now();
        units::LocalUnitDb db(big, units::LocalUnitDb::Mode::kCreate, 5s);
        std::vector<UnitRecord> batch;
        for (int64_t i = 0; i < history; ++i) {
            // Unit 0 finishes a year before now and the last one about one gap before now, so no
            // unit lies in the future and the --since filters meet an even density.
            batch.push_back(Unit(i, now - 365 * std::chrono::days(1) + spread * i));
            // Inserting every 20,000 units bounds the memory used. The second condition writes the
            // rest: a history of 1,010,000 would otherwise lose its last 10,000 units.
            if (batch.size() == 20000 || i + 1 == history) {
                db.Insert(batch);
                batch.clear();
            }
        }
        std::printf("  history of %lld units written in %.1f s, file %.0f MiB\n",
                    static_cast<long long>(history),
                    std::chrono::duration<double>(Clock::now() - start).count(),
                    static_cast<double>(std::filesystem::file_size(big)) / (1 << 20));
    }
    // With the default history about 959 units match the first query (19,178 in 7 days, one in
    // 20), 1,644 the second, 1,000 the third, 274 the fourth and 20,000 the last. Counts far from
    // these point to a changed cycle in Unit or in the SQL below.
    std::vector<QueryFigure> queries(6);
    queries[0].name = "--station station-07 --since 7d";
    queries[0].filter.station = "station-07";
    queries[0].filter.since = now - std::chrono::days(7);
    queries[1].name = "--result failed --since 30d";
    queries[1].filter.result = units::UnitResult::kFailed;
    queries[1].filter.since = now - std::chrono::days(30);
    queries[2].name = "--batch WO-0042";
    queries[2].filter.batch = "WO-0042";
    queries[3].name = "--profile line-profile-3.json --since 1d";
    queries[3].filter.profile = "line-profile-3.json";
    queries[3].filter.since = now - std::chrono::days(1);
    queries[4].name = "latest 50";
    queries[4].filter.limit = 50;
    queries[5].name = "--result failed (the whole year)";
    queries[5].filter.result = units::UnitResult::kFailed;
    std::printf("  queries over %lld units in the station's file:\n",
                static_cast<long long>(history));
    // OpenUnitSource takes a path here and the server's address further down, so both histories go
    // through the same RunQueries with the same filters.
    auto file = units::OpenUnitSource(big, error);
    if (!file || !RunQueries(*file, queries)) {
        std::fprintf(stderr, "units_store: %s\n", error.c_str());
        return 1;
    }
    // The server's copy of a history that size: made by the server itself
    // in one statement, with the same spread of stations, batches, results
    // and profiles (the outbox's own rate is figure 3).
    server.Sql("postgres", "DELETE FROM marovel_units");
    // generate_series includes both ends, so 0 to history - 1 gives exactly history rows. The
    // remainders and the CASE limits are those of Unit, while the duration is a fixed 30 ms. The
    // times hang on the server's now() at the load, a little later than the filters' now. With one
    // unit each 31.5 s, a minute's difference moves about two more units into each --since window.
    const std::string load =
        "INSERT INTO marovel_units (id, started_at, finished_at, duration_ms, station, operator, "
        "batch, port, by_id, profile_name, profile_sha256, before, after, result, exit_code, "
        "reason, reset, program_version) SELECT gen_random_uuid(), t - interval '30 ms', t, 30, "
        "'station-' || lpad((i % 20)::text, 2, '0'), 'operator ' || (i % 7), 'WO-' || "
        "lpad(((i / 1000) % 1000)::text, 4, '0'), '/dev/ttyUSB' || (i % 16), "
        "'/dev/serial/by-id/usb-FTDI_A' || (i % 16), 'line-profile-' || (i % 10) || '.json', "
        "repeat(chr(97 + (i % 6)::int), 63) || (i % 10), decode(repeat('00', 104), 'hex'), "
        "decode(repeat('00', 104), 'hex'), CASE WHEN i % 100 < 2 THEN 'failed' WHEN i % 100 < 3 "
        "THEN 'interrupted' WHEN i % 100 < 23 THEN 'unchanged' ELSE 'written' END, 0, NULL, "
        "false, '1.0' FROM (SELECT i, now() - interval '365 days' + (i * interval '1 ms' * " +
        std::to_string(spread.count()) + ") AS t FROM generate_series(0, " +
        std::to_string(history - 1) + ") AS i) s";
    const Clock::time_point loadStart = Clock::now();
    server.Sql("postgres", load);
    // A bulk load leaves the planner's statistics behind. Gathering them now lets the queries be
    // planned for the table as it is, and the time counts towards the load and not the queries.
    server.Sql("postgres", "ANALYZE marovel_units");
    if (!server.Failure().empty()) {
        std::fprintf(stderr, "units_store: %s\n", server.Failure().c_str());
        return 1;
    }
    std::printf("  queries over %lld units on the server (made by the server in %.1f s):\n",
                static_cast<long long>(history),
                std::chrono::duration<double>(Clock::now() - loadStart).count());
    auto shared = units::OpenUnitSource(server.Url(), error);
    if (!shared || !RunQueries(*shared, queries)) {
        std::fprintf(stderr, "units_store: %s\n", error.c_str());
        return 1;
    }
    PrintFooter("units_store", argc, argv);
    return 0;
}

}  // namespace marovel::bench

int main(int argc, char** argv) {
    return marovel::bench::Main(argc, argv);
}
