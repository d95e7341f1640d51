/*
 * Turns a units request into one read of a unit source and prints what comes back. A list request
 * first builds a filter, then opens the source and writes the matching units as JSON lines, CSV or
 * a table; a show request skips the filter and looks up one id. Failures travel as strings, empty
 * meaning success, and end as a line on standard error with kExitUsage.
 */
#include "cli/exit_codes.h"
#include "cli/units_command.h"
#include "units/store_defaults.h"
#include "units/unit_filter.h"
#include "units/unit_output.h"
#include "units/unit_source.h"
#include "units/unit_time.h"

namespace marovel::cli {
namespace {

bool ReadFilter(const CliRequest& request, units::UnitFilter& filter, std::string& error) {
    // One reading of the clock serves both bounds, so --since 12h and --until 30m are measured
    // from the same moment.
    const units::UnitTime now = units::UnitTimeNow();
    const auto time = [&](const char* option, const std::string& text,
                          std::optional<units::UnitTime>& into) {
        // An option left empty succeeds and leaves its bound unset.
        if (text.empty()) {
            return true;
        }
        into = units::ParseUtcTime(text, now);
        if (!into) {
            error = std::string(option) + ": " + text +
                    " is no time: give a date (2026-12-01), a date and time (2026-12-01T09:00, "
                    "UTC) or a time before now (30m, 12h, 7d, 2w)";
        }
        return into.has_value();
    };
    // The first bad option ends the check, so when both are wrong the error names --since.
    if (!time("--since", request.since, filter.since) ||
        !time("--until", request.until, filter.until)) {
        return false;
    }
    if (!request.result.empty()) {
        filter.result = units::ResultOfName(request.result);  // the command line checked it
    }
    filter.station = request.station;
    filter.batch = request.batch;
    filter.profile = request.profile;
    return true;
}

}  // namespace

int RunUnitsCommand(const CliRequest& request, CliStreams streams) {
    const std::string where = request.db.empty() ? units::DefaultDatabasePath() : request.db[0];
    if (where.empty()) {
        streams.err << "units: no unit database: HOME and XDG_DATA_HOME are unset; give --db\n";
        return kExitUsage;
    }
    units::UnitFilter filter;
    std::string error;
    // Show takes an id and no filter, so its filter options are not read. The filter is checked
    // before the source is opened, so a mistyped time is reported without touching the database.
    if (request.command == Command::kUnits && !ReadFilter(request, filter, error)) {
        streams.err << "units: " << error << "\n";
        return kExitUsage;
    }
    const std::unique_ptr<units::UnitSource> source = units::OpenUnitSource(where, error);
    if (!source) {
        streams.err << "units: " << error << "\n";
        return kExitUsage;
    }
    if (request.command == Command::kUnitsShow) {
        units::UnitRecord unit;
        if (error = source->Find(request.unitId, unit); !error.empty()) {
            streams.err << "units: " << units::TerminalText(error) << "\n";
            return kExitUsage;
        }
        streams.out << units::UnitDetails(unit) << "\n";
    } else if (request.json) {
        error = source->Query(filter, [&](const units::UnitRecord& unit) {
            streams.out << units::UnitJson(unit) << '\n';
        });
    } else if (request.csv) {
        // Written before the query, so a result with no units still has its header line.
        streams.out << units::UnitCsvHeader() << '\n';
        error = source->Query(filter, [&](const units::UnitRecord& unit) {
            streams.out << units::UnitCsvRow(unit) << '\n';
        });
    } else {
        units::UnitTable table(streams.out);
        error = source->Query(filter, [&](const units::UnitRecord& unit) { table.Add(unit); });
        // Finished even when the query failed; the error is looked at only after the output is
        // flushed.
        table.Finish();
    }
    // A full disk may show only when buffered text is really written, so the flush must come
    // before the stream's state is tested below.
    streams.out.flush();
    if (!error.empty()) {
        streams.err << "units: " << error << "\n";
        return kExitUsage;
    }
    if (!streams.out) {
        streams.err << "units: standard output cannot be written\n";
        return kExitUsage;
    }
    return kExitSuccess;
}

}  // namespace marovel::cli
