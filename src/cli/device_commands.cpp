#include "cli/device_commands.h"

#include "cli/exit_codes.h"

namespace marovel::cli {

// PLACEHOLDER, the boundary of this build: the serial link is being made an
// interface that the command-line program can be handed, and the commands
// that use it are the next piece of work. Until then each of them ends here,
// says so, and exits with the usage code, never with success.
int RunDeviceCommand(const CliRequest& request, const std::vector<Profile>&, CliStreams streams) {
    streams.err << "marovel-cli " << request.commandWord
                << ": talking to a hub is not available yet in this build\n";
    return kExitUsage;
}

}  // namespace marovel::cli
