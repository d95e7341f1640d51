/*
 * Turns the arguments into a CommandLine: a request to run, or an exit code with the text to
 * print. The commands and options are first described to CLI11, which writes their values straight
 * into the request as it parses. Checks that span several options follow, after the station's
 * configuration file has been merged in for provisioning. The first problem found returns at once,
 * and run is set only at the very end. Nothing is printed here; the text is handed back to the
 * caller.
 */
#include "cli/cli_command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "cli/exit_codes.h"
#include "cli/station_config.h"
#include "cli/station_store.h"
#include "exchange/hub_timing.h"
#include "res/version.h"

namespace marovel::cli {
namespace {

// The help words the engine's pace; these fail the build when it changes.
static_assert(kPollPeriod == std::chrono::milliseconds(400), "the help says GET every 400 ms");
// Whoever changes either constant must also reword the --wait help and the footer of provision,
// which give these numbers as plain text.
static_assert(kQuietPolls == 3 && kQuietPolls * kPollPeriod == std::chrono::milliseconds(1200),
              "the help says three GETs, 1.2 s");

// CLI11's own range checks print the whole range of a double; this one
// says what is wanted.
CLI::Validator AboveZero() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            double value = 0;
            // Written as !(value > 0) rather than value <= 0 because every comparison with NaN is
            // false, and NaN has to be refused. For CLI11 an empty string means the value is
            // accepted.
            if (!CLI::detail::lexical_cast(input, value) || !(value > 0)) {
                return input + " is not a number above 0";
            }
            return {};
        },
        "", "above zero");
}

// --wait: seconds, above 0 and at most an hour. Infinity, NaN and numbers
// too large for the clock are refused here rather than overflowing the
// deadline.
CLI::Validator WaitSeconds() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            double value = 0;
            // Both limits are negated for the same reason: value <= 0 || value > kMaxWaitSeconds
            // would let NaN through.
            if (!CLI::detail::lexical_cast(input, value) || !(value > 0) ||
                !(value <= kMaxWaitSeconds)) {
                char most[32];
                // %g prints a whole limit without decimals, as 3600 and not 3600.000000.
                std::snprintf(most, sizeof most, "%g", kMaxWaitSeconds);
                return input + " is not a number of seconds above 0 and at most " + most;
            }
            return {};
        },
        "", "seconds");
}

// --port, --wait, --trace and --json: every command that talks to a hub.
// Provisioning waits for hubs as long as it runs, so it has no --wait.
void AddLinkOptions(CLI::App& command, CliRequest& request, bool waits) {
    command
        .add_option("--port", request.ports,
                    "serial port wired to a hub's hub port (a device or a by-id link); repeat "
                    "it for several hubs at once")
        ->type_name("PORT");
    if (waits) {
        // capture_default_str takes the default shown in the help from the value waitSeconds holds
        // now, so the help follows the request's own initial value.
        command
            .add_option("--wait", request.waitSeconds,
                        "seconds to wait for the hub to answer, e.g. while it is powered up "
                        "(at most 3600); GET goes out every 400 ms until the whole wait has "
                        "passed")
            ->type_name("SECONDS")
            ->check(WaitSeconds())
            ->capture_default_str();
    }
    command
        .add_option("--trace", request.trace,
                    "write every byte sent and received, with its time, to FILE (- for "
                    "standard error)")
        ->type_name("FILE");
    command.add_flag("--json", request.json, "results as JSON, one line per port");
    // Kept so that --verbose can exclude it: giving both -q and -v is a usage error, whichever
    // comes first.
    CLI::Option* quiet =
        command.add_flag("-q,--quiet", request.quiet,
                         "say nothing on standard error but errors (no progress, no warnings)");
    command
        .add_flag("-v,--verbose", request.verbose,
                  "say each step on standard error too: the port opened, each request and "
                  "how many bytes came back, the port closed (--trace FILE has the bytes)")
        ->excludes(quiet);
}

constexpr const char* kProfileHelp = "the profile; - for standard input";

constexpr const char* kAcceptUnusualHelp =
    "write also over a record that holds values no write leaves in a hub (a position outside "
    "its list, reserved bytes not zero, multi-master other than 0 or 1); without it such a "
    "record is refused with exit code 5";

void AddOutputOptions(CLI::App& command, CliRequest& request) {
    command
        .add_option("-o,--output", request.output,
                    "write to FILE instead of standard output (- for standard output)")
        ->type_name("FILE");
    // The transform runs before the callback and replaces the word with its spelling in the list.
    // --format HEX thus arrives as "hex" and gives kHex, and the last branch can only mean json.
    // default_str changes the help alone: without --format the callback does not run, and the
    // request keeps the format it started with.
    command
        .add_option_function<std::string>(
            "--format",
            [&request](const std::string& format) {
                request.format = format == "text"  ? OutputFormat::kText
                                 : format == "hex" ? OutputFormat::kHex
                                                   : OutputFormat::kJson;
            },
            "json: a profile file; text: a table; hex: the record's 104 bytes")
        ->type_name("json|text|hex")
        ->transform(CLI::IsMember({"json", "text", "hex"}, CLI::ignore_case).description(""))
        ->default_str("json");
}

// --db: where units are kept.
void AddDatabaseOption(CLI::App& command, CliRequest& request, const std::string& what) {
    command.add_option("--db", request.db, what)->type_name("FILE|URL");
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    // The options and callbacks below refer to this object, so parsing fills the very line that is
    // returned. It must stay in place until parsing is over.
    CliRequest& request = line.request;

    CLI::App app(
        "Configures a serial hub from the command line: reads, writes and compares\n"
        "its configuration as profile files (JSON).",
        "marovel-cli");
    // Every command's help lists the exit codes too.
    const std::string exitCodes(kExitCodesHelp);
    // Set before any command is added, because CLI11 copies the footer into a subcommand when it
    // is created. A command that sets its own footer replaces that copy and so appends the exit
    // codes again.
    app.footer(exitCodes);
    app.set_version_flag("--version", std::string("marovel-cli ") + kVersion);
    // Exactly one command per run. The commands can therefore share the fields of one request
    // without overwriting each other's values.
    app.require_subcommand(1);

    // Adds a command whose callback records which one was chosen. which and word are captured by
    // value because the callback runs during parsing, long after this helper has returned; word
    // points to a string literal, which stays valid.
    const auto command = [&](const char* word, Command which, const char* what) {
        CLI::App* sub = app.add_subcommand(word, what);
        sub->callback([&request, which, word] {
            request.command = which;
            request.commandWord = word;
        });
        return sub;
    };

    CLI::App* ports = command("ports", Command::kPorts, "list the serial ports");
    ports->add_flag("--json", request.json, "the list as JSON");

    CLI::App* read = command("read", Command::kRead, "read the hub's configuration");
    AddLinkOptions(*read, request, true);
    AddOutputOptions(*read, request);
    // get_option throws for a name not yet added, so this has to follow both calls above. The
    // exclusion works in both directions.
    read->get_option("--json")->excludes("--format")->excludes("--output");

    CLI::App* write = command("write", Command::kWrite, "write a profile into the hub");
    write->footer(
        "The hub is read first and only the fields the file gives are changed; then it is\n"
        "written, read back and compared, all while it takes configuration.\n\n" +
        exitCodes);
    // files is a vector, for which CLI11 would accept several values; expected(1) holds it to one.
    // The empty type name keeps a type label out of the help.
    write->add_option("FILE", request.files, kProfileHelp)->required()->expected(1)->type_name("");
    AddLinkOptions(*write, request, true);
    write->add_flag("--dry-run", request.dryRun,
                    "show what would change in the hub, and write nothing");
    write->add_flag("--no-verify", request.noVerify, "do not read the hub back after writing");
    write->add_flag("--reset", request.reset,
                    "restart the hub at the end, also when it held the profile already");
    write->add_flag("--accept-unusual-record", request.acceptUnusual, kAcceptUnusualHelp);

    CLI::App* diff = command("diff", Command::kDiff, "compare the hub, or a file, with a file");
    diff->footer(
        "diff FILE --port PORT compares the hub with FILE; diff FILE FILE2 compares FILE\n"
        "with FILE2. One line per field that writing the (second) file would change, only\n"
        "for the fields that file gives, e.g.  ports[2].baud: 9600 -> 115200\n"
        "Exit 0 when equal, 1 when they differ.\n\n" +
        exitCodes);
    // Options run in the order they were added, so FILE comes before FILE2.
    const auto addFile = [&request](const std::string& file) { request.files.push_back(file); };
    diff->add_option_function<std::string>("FILE", addFile,
                                           "the profile (with --port), or the first of two; - "
                                           "for standard input")
        ->required()
        ->type_name("");
    // Not required: with one file, the hub on --port is the other side. The number of files tells
    // the two forms apart after parsing.
    diff->add_option_function<std::string>("FILE2", addFile,
                                           "the profile to compare FILE with; - for standard input")
        ->type_name("");
    AddLinkOptions(*diff, request, true);

    CLI::App* reset = command("reset", Command::kReset, "restart the hub");
    AddLinkOptions(*reset, request, true);

    CLI::App* factory = command("factory", Command::kFactory, "print the factory profile");
    factory->footer(
        "Writing the factory profile into a hub restores its factory configuration.\n\n" +
        exitCodes);
    AddOutputOptions(*factory, request);

    CLI::App* provision =
        command("provision", Command::kProvision, "write a profile into hub after hub");
    // FILE and --port are required once the configuration file is read.
    provision->add_option("FILE", request.files, kProfileHelp)->expected(1)->type_name("");
    AddLinkOptions(*provision, request, false);
    provision
        ->add_option("--config", request.config,
                     "read the station's options from FILE, a JSON object keyed by the long "
                     "option names (profile, port, log, count, reset, db, station, operator, "
                     "batch, ...); options given here win")
        ->type_name("FILE");
    // Replaces the shared description, which speaks of one line per port: here one port serves
    // many hubs in turn.
    provision->get_option("--json")->description("results as JSON, one line per hub");
    provision->add_option("--count", request.count, "stop after N hubs (default: no limit)")
        ->type_name("N")
        ->check(AboveZero());
    provision->add_option("--log", request.log, "append one line per hub to FILE")
        ->type_name("FILE");
    provision->add_flag("--reset", request.reset,
                        "restart each hub at the end, also one that held the profile already");
    provision->add_flag("--accept-unusual-record", request.acceptUnusual, kAcceptUnusualHelp);
    AddDatabaseOption(*provision, request,
                      "the unit database: a SQLite FILE (default " + DefaultDatabaseText() +
                          "), and/or a floor's server postgresql://[user@]host[:port]/database, "
                          "to which each unit is sent after it is committed to the file");
    provision->add_option("--station", request.station, "the station's name (default: host name)")
        ->type_name("NAME");
    provision->add_option("--operator", request.operatorName, "who runs the station")
        ->type_name("NAME");
    provision->add_option("--batch", request.batch, "the batch or work order")->type_name("NAME");
    provision->footer(
        "Every port is watched at once, with GET every 400 ms. A hub that powers up (its\n"
        "first answer after silence) is written and read back at once, or left alone when\n"
        "it holds the profile already, and logged; its port takes the next hub only after\n"
        "this one has gone quiet: three GETs in a row unanswered (1.2 s, longer than a\n"
        "restart or a lost reply keeps a hub silent), or the adapter unplugged. The port\n"
        "then says \"ready for the next unit\". Ends after --count hubs, or on Ctrl-C, with\n"
        "a summary on standard error.\n\n" +
        exitCodes);

    CLI::App* units = command("units", Command::kUnits, "list the units provisioned");
    units->footer(
        "TIME is a date (2026-12-01, UTC), a date and time (2026-12-01T09:00, UTC) or a\n"
        "time before now (30m, 12h, 7d, 2w); --until is exclusive. units show ID prints one\n"
        "unit (ID or its start) with each field the station changed.\n\n" +
        exitCodes);
    AddDatabaseOption(*units, request,
                      "read FILE (default " + DefaultDatabaseText() +
                          ") or a floor's server postgresql://[user@]host[:port]/database");
    // A listing reads one database, so --db takes one value here, while provision can be given a
    // file and a server.
    units->get_option("--db")->expected(1);
    units->add_option("--since", request.since, "units finished at TIME or later")
        ->type_name("TIME");
    units->add_option("--until", request.until, "units finished before TIME")->type_name("TIME");
    // A check without ignore_case, unlike the transform of --format: "failed" is accepted and
    // "Failed" is refused.
    units->add_option("--result", request.result, "only units with this result")
        ->type_name("written|unchanged|failed|interrupted")
        ->check(CLI::IsMember({"written", "unchanged", "failed", "interrupted"}).description(""));
    units->add_option("--station", request.station, "only this station's units")->type_name("NAME");
    units->add_option("--batch", request.batch, "only this batch's units")->type_name("NAME");
    units
        ->add_option("--profile", request.profile,
                     "only units given this profile (its name, or the start of its SHA-256)")
        ->type_name("NAME|SHA256");
    units->add_flag("--json", request.json, "one JSON object per unit and line");
    // --json has to be added before this line, since excludes looks it up by name.
    units->add_flag("--csv", request.csv, "CSV with a header line")->excludes("--json");
    // A command inside units. It is not required, so units alone prints the list.
    CLI::App* show = units->add_subcommand("show", "print one unit in full");
    show->add_option("ID", request.unitId, "the unit's id, or its start")
        ->required()
        ->type_name("");

    // CLI11 would only say that a command is required.
    if (argc > 1 && argv[1][0] != '-' &&
        app.get_subcommands([&](CLI::App* sub) { return sub->get_name() == argv[1]; }).empty()) {
        // Reached when the first argument is neither an option nor the name of a command, as in
        // "marovel-cli raed". An argument that begins with a dash is left to CLI11.
        std::string words;
        // With a filter get_subcommands looks through the commands defined; without one it would
        // return those already parsed, and none is yet. The names come in the order they were
        // added: "ports, read, write" and so on.
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
            words += (words.empty() ? "" : ", ") + sub->get_name();
        }
        line.exitCode = kExitUsage;
        line.err = std::string("unknown command: ") + argv[1] + " (commands: " + words +
                   ")\nRun with --help for more information.\n";
        return line;
    }

    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive here as exceptions too. For them exit returns 0 and writes
        // to out, and the result is a success. A real error goes to err with a number of CLI11's
        // own, such as 105 for a value refused by a check, and each of these becomes kExitUsage.
        const int code = app.exit(e, out, err);
        line.exitCode = code == 0 ? kExitSuccess : kExitUsage;
        line.out = out.str();
        line.err = err.str();
        return line;
    }
    if (request.command == Command::kProvision) {
        if (!request.config.empty()) {
            // Tells the configuration reader which options stood on the command line, so that
            // those can win over the file. A name for which provision has no option counts as not
            // given.
            const auto given = [provision](std::string_view name) {
                const CLI::Option* option =
                    provision->get_option_no_throw("--" + std::string(name));
                return option != nullptr && option->count() > 0;
            };
            if (std::string error = ApplyStationConfig(request.config, given, request);
                !error.empty()) {
                line.exitCode = kExitUsage;
                line.err = error + "\n";
                return line;
            }
        }
        // Checked only after the file has been applied, so a profile or port named there is
        // enough. When both are missing, FILE is reported and the loop ends there.
        for (const auto& [missing, what] :
             {std::pair{request.files.empty(), "FILE"}, {request.ports.empty(), "--port"}}) {
            if (missing) {
                line.exitCode = kExitUsage;
                line.err = std::string(what) +
                           " is required (on the command line or in the --config file)\n"
                           "Run with --help for more information.\n";
                return line;
            }
        }
    }
    if (show->parsed()) {  // its callback runs before its parent's, which would hide it
        request.command = Command::kUnitsShow;
        request.commandWord = "units show";
    }
    // From here on an empty output stands for standard output, so the test for several ports below
    // does not refuse "-o -".
    if (request.output == "-") {
        request.output.clear();
    }
    // The first reader would use up standard input and leave nothing for the second. "diff - -" is
    // refused here, while "diff - FILE2" passes.
    if (std::count(request.files.begin(), request.files.end(), "-") > 1) {
        line.exitCode = kExitUsage;
        line.err =
            request.commandWord +
            ": standard input (-) can be read only once; name a file for the other profile\n";
        return line;
    }
    // Two files already make up both sides of the comparison, which would leave a hub on --port
    // without a part in it.
    if (request.command == Command::kDiff && request.files.size() == 2 && !request.ports.empty()) {
        line.exitCode = kExitUsage;
        line.err = "diff: compare two files, or one file with the hub on --port; not both\n";
        return line;
    }
    // Two ports would mean two records for one file. With a single port, or without -o, the
    // command goes on.
    if (request.command == Command::kRead && request.ports.size() > 1 && !request.output.empty()) {
        line.exitCode = kExitUsage;
        line.err = "read: -o takes the record of one hub; with several ports, leave it out\n";
        return line;
    }
    // Every return above leaves run untouched, so a caller can tell a request that passed all
    // checks from one that ends with an exit code and text.
    line.run = true;
    return line;
}

}  // namespace marovel::cli
