/*
 * Takes one run from its arguments to its exit code. Once the command line is parsed, output
 * clashes are ruled out and every named file is read, so a bad file ends the run before a port is
 * opened. Commands that need no hub are then answered here: the factory record, the unit listings
 * and the comparison of two files. The rest goes to RunDeviceCommand together with the profiles
 * already read. Failures go to the error stream as text and, with --json, to the output stream as
 * a result too.
 */
#include "cli/cli_main.h"

#include <cstdio>
#include <vector>

#include "cli/cli_command_line.h"
#include "cli/cli_files.h"
#include "cli/device_commands.h"
#include "cli/exit_codes.h"
#include "cli/json_results.h"
#include "cli/output_clash.h"
#include "cli/record_output.h"
#include "cli/units_command.h"
#include "config/choice_json.h"
#include "config/json_text.h"
#include "config/profile_diff.h"
#include "config/profile_file.h"
#include "config/record_codec.h"

namespace marovel::cli {
namespace {

// diff FILE FILE2: the lines, or with --json one result.
int DiffFiles(const Profile& from, const Profile& to, const CliRequest& request,
              CliStreams streams) {
    const std::vector<std::string> lines = DiffProfiles(from, to);
    // Differences are a result of their own, exit 1, not a failure.
    const int exitCode = lines.empty() ? kExitSuccess : kExitDifferent;
    std::string text;
    if (request.json) {
        ProfileJson result = ResultJson();
        // Merged into the object ResultJson() supplies; "error" is added only when there are
        // differences.
        result.update(ProfileJson{{"file", request.files[0]},
                                  {"file2", request.files[1]},
                                  {"exit", exitCode},
                                  {"differences", lines}});
        if (!lines.empty()) {
            result["error"] = DifferencesText(lines.size());
        }
        text = JsonText(result) + "\n";
    } else {
        for (const std::string& line : lines) {
            text += line + "\n";
        }
    }
    // The empty path selects the output stream. If that cannot be written, exit 2 replaces 0 or 1,
    // since a script must not trust a comparison whose result was lost.
    if (const std::string failure = WriteOutput(text, {}, streams.out); !failure.empty()) {
        streams.err << failure << "\n";
        return kExitUsage;
    }
    return exitCode;
}

// A failure before the command runs: its message, and with --json its result.
int Failed(int exitCode, const std::string& text, const CliRequest& request, CliStreams streams) {
    streams.err << text << "\n";
    if (request.json) {
        // Flushed at once, as the caller returns straight after this.
        streams.out << FailureJson(exitCode, text);
        streams.out.flush();
    }
    return exitCode;
}

}  // namespace

int RunCli(int argc, const char* const* argv, CliStreams streams) {
    const CommandLine line = ReadCommandLine(argc, argv);
    streams.out << line.out;
    streams.err << line.err;
    if (!line.run) {
        return line.exitCode;
    }
    const CliRequest& request = line.request;

    // An output over an input, or a bad file, stops the run before anything
    // else happens, a hub included.
    if (const std::string clash = OutputClash(request); !clash.empty()) {
        return Failed(kExitUsage, clash, request, streams);
    }
    // Filled in the order of request.files, so profiles[0] belongs to files[0]; diff depends on
    // this for its direction.
    std::vector<Profile> profiles;
    for (const std::string& file : request.files) {
        ProfileReading reading =
            file == "-" ? ReadProfileStream(stdin, "standard input") : ReadProfileFile(file);
        // The first bad file ends the run, and later ones are not read.
        if (!reading.error.empty()) {
            return Failed(kExitUsage, reading.error, request, streams);
        }
        profiles.push_back(reading.profile);
    }

    switch (request.command) {
        case Command::kFactory:
            return PrintRecord(EncodeRecord(FactoryFormValues()), request, streams);
        case Command::kUnits:
        case Command::kUnitsShow:
            return RunUnitsCommand(request, streams);
        case Command::kDiff:
            // With a single file the other side is the hub's record, so diff leaves the switch and
            // goes on to the device commands.
            if (profiles.size() == 2) {
                return DiffFiles(profiles[0], profiles[1], request, streams);
            }
            break;
        default:
            break;
    }
    return RunDeviceCommand(request, profiles, streams);
}

}  // namespace marovel::cli
