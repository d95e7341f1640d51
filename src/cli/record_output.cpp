/*
 * Renders one record in the format the request names and hands the finished text to WriteOutput,
 * which gets both the requested path and the standard output stream.
 */
#include "cli/record_output.h"

#include "cli/cli_files.h"
#include "cli/exit_codes.h"
#include "config/profile_writer.h"
#include "config/record_text.h"

namespace marovel::cli {

int PrintRecord(const HubConfigRecord& record, const CliRequest& request, CliStreams streams) {
    std::string text;
    switch (request.format) {
        case OutputFormat::kJson: {
            ProfileText profile = WriteProfile(record);
            // Warnings go to the error stream, so that the JSON on standard output can still be
            // parsed, and they do not change the exit code.
            for (const std::string& warning : profile.warnings) {
                streams.err << "warning: " << warning << "\n";
            }
            text = std::move(profile.text);
            break;
        }
        case OutputFormat::kText:
            text = RecordTable(record);
            break;
        case OutputFormat::kHex:
            text = RecordHexDump(record);
            break;
    }
    // An empty string means success; any other text is the reason, shown before the usage exit
    // code is returned.
    if (const std::string failure = WriteOutput(text, request.output, streams.out);
        !failure.empty()) {
        streams.err << failure << "\n";
        return kExitUsage;
    }
    return kExitSuccess;
}

}  // namespace marovel::cli
