#include "cli/cli_main.h"

#include <vector>

#include "cli/cli_command_line.h"
#include "cli/cli_files.h"
#include "cli/device_commands.h"
#include "cli/exit_codes.h"
#include "cli/record_output.h"
#include "config/profile_diff.h"
#include "config/profile_file.h"
#include "config/record_codec.h"

namespace marovel::cli {
namespace {

int DiffFiles(const Profile& from, const Profile& to, CliStreams streams) {
    const std::vector<std::string> lines = DiffProfiles(from, to);
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    if (const std::string failure = WriteOutput(text, {}, streams.out); !failure.empty()) {
        streams.err << failure << "\n";
        return kExitUsage;
    }
    return lines.empty() ? kExitSuccess : kExitDifferent;
}

}  // namespace

int RunCli(int argc, const char* const* argv, CliStreams streams,
           const CliEnvironment& environment) {
    const CommandLine line = ReadCommandLine(argc, argv);
    streams.out << line.out;
    streams.err << line.err;
    if (!line.run) {
        return line.exitCode;
    }
    const CliRequest& request = line.request;

    // A bad file stops the run before anything else happens, a hub included.
    std::vector<Profile> profiles;
    for (const std::string& file : request.files) {
        ProfileReading reading = ReadProfileFile(file);
        if (!reading.error.empty()) {
            streams.err << reading.error << "\n";
            return kExitUsage;
        }
        profiles.push_back(reading.profile);
    }

    switch (request.command) {
        case Command::kFactory:
            return PrintRecord(EncodeRecord(FactoryFormValues()), request, streams);
        case Command::kDiff:
            if (profiles.size() == 2) {
                return DiffFiles(profiles[0], profiles[1], streams);
            }
            break;
        default:
            break;
    }
    return RunDeviceCommand(request, profiles, environment, streams);
}

}  // namespace marovel::cli
