// One run of marovel-cli as its command line asks for it: the command word
// and its options, checked for form but not yet for content (files are read
// later, before anything else happens).
#pragma once

#include <string>
#include <vector>

namespace marovel::cli {

enum class Command {
    kPorts,
    kRead,
    kWrite,
    kDiff,
    kReset,
    kFactory,
    kProvision,
    kUnits,
    kUnitsShow
};
enum class OutputFormat { kJson, kText, kHex };

// The longest --wait: a finite deadline, and an hour is longer than anyone
// stands by a hub waiting to switch it on.
inline constexpr double kMaxWaitSeconds = 3600;

struct CliRequest {
    Command command = Command::kFactory;
    std::string commandWord;         // as typed, for messages
    std::vector<std::string> files;  // write FILE, diff FILE [FILE2], provision FILE; - for
                                     // standard input
    std::vector<std::string> ports;  // --port, in the order given; none: the only port there is
    std::string output;              // -o FILE; empty (or -) for standard output
    OutputFormat format = OutputFormat::kJson;
    bool json = false;           // --json: results as JSON, one line per port or unit
    bool dryRun = false;         // write --dry-run
    bool noVerify = false;       // write --no-verify
    bool reset = false;          // write, provision --reset
    bool acceptUnusual = false;  // write, provision --accept-unusual-record
    int count = 0;               // provision --count; 0 for no limit
    std::string log;             // provision --log FILE
    double waitSeconds = 10;     // --wait, above 0 and at most kMaxWaitSeconds
    std::string trace;           // --trace FILE, "-" for standard error; empty for none
    bool quiet = false;          // --quiet: errors only on standard error
    bool verbose = false;        // --verbose: each step on standard error too

    // provision and units: the unit database, a file and/or (provision) a
    // postgresql:// URL; none for the default file.
    std::vector<std::string> db;
    std::string station;       // provision --station; empty for the host name
    std::string operatorName;  // provision --operator
    std::string batch;         // provision --batch; units --batch
    std::string config;        // provision --config FILE

    // units: the filters as typed (units_command.h reads them), the output.
    std::string since;
    std::string until;
    std::string result;
    std::string profile;
    bool csv = false;
    std::string unitId;  // units show ID
};

}  // namespace marovel::cli
