/*
 * Settles the ports case by case, each case returning either the ports or an exit code with its
 * message. Named ports are compared only with each other and never looked up in the system's list,
 * so a port the system does not list can still be named. Without names, the list must hold exactly
 * one port.
 */
#include "cli/port_choice.h"

#include "cli/exit_codes.h"
#include "config/terminal_text.h"
#include "link/port_details.h"
#include "link/port_list.h"
#include "link/port_node.h"

namespace marovel::cli {
PortChoice ChoosePorts(const std::vector<std::string>& named) {
    PortChoice choice;
    if (!named.empty()) {
        for (size_t i = 0; i < named.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                // Compared by node, so that two paths to one port are caught; the names themselves
                // then only decide the wording of the message.
                if (PortNode(named[i]) == PortNode(named[j])) {
                    choice.exitCode = kExitUsage;
                    choice.error =
                        "--port " + named[i] +
                        (named[i] == named[j] ? " is named twice\n"
                                              : " is the same port as " + named[j] + "\n");
                    return choice;
                }
            }
        }
        choice.ports = named;
        return choice;
    }
    std::vector<std::string> system;
    if (!ReadSystemPortList(system)) {
        choice.exitCode = kExitPortUnavailable;
        choice.error = "the system's serial ports cannot be listed (" + PortListPlace() +
                       "); name the port with --port\n";
        return choice;
    }
    if (system.empty()) {
        choice.exitCode = kExitPortUnavailable;
        choice.error = "no serial port found (is the adapter plugged in?); name one with --port\n";
        return choice;
    }
    if (system.size() > 1) {
        choice.exitCode = kExitUsage;
        choice.error = "there are several serial ports; choose with --port:\n";
        for (const std::string& port : system) {
            // The by-id name helps to tell similar adapters apart in the list; a port without one
            // is shown by its path alone.
            const std::string byId = ByIdName(port);
            choice.error += "  " + TerminalText(port) +
                            (byId.empty() ? "" : "  (" + TerminalText(byId) + ")") + "\n";
        }
        return choice;
    }
    choice.ports = system;
    return choice;
}

}  // namespace marovel::cli
