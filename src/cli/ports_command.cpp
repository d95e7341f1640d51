/*
 * Lists the system's ports, reads the details and state of each into a row, and turns the rows
 * into either indented text or one JSON document. Both forms are built whole as a string before
 * anything is written, so a failed listing leaves standard output untouched. The text leaves out
 * what is not known, while the JSON keeps each key and sets it to null.
 */
#include "cli/ports_command.h"

#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/exit_codes.h"
#include "cli/json_results.h"
#include "config/choice_json.h"
#include "config/json_text.h"
#include "config/terminal_text.h"
#include "link/port_details.h"
#include "link/port_list.h"
#include "link/port_state.h"

namespace marovel::cli {
namespace {

struct PortRow {
    PortDetails details;
    PortState state;
};

// Free and gone need no more than a word; busy and no permission leave the switch and are told by
// the failure's own text, which carries the reason.
std::string StateText(const PortState& state) {
    switch (state.availability) {
        case PortAvailability::kFree:
            return "free";
        case PortAvailability::kGone:
            return "gone";
        case PortAvailability::kBusy:
        case PortAvailability::kNoPermission:
            break;
    }
    return LinkFailureText(state.reason, TextLanguage::kEnglish);
}

// Every value comes from the system, from a device or from another process,
// and is shown escaped.
std::string Text(const std::vector<PortRow>& rows) {
    std::string text;
    for (const PortRow& row : rows) {
        const PortDetails& d = row.details;
        text += TerminalText(d.path) + "  " + TerminalText(StateText(row.state)) + "\n";
        if (!d.name.empty()) {
            text += "  name    " + TerminalText(d.name) + "\n";
        }
        if (!d.byId.empty()) {
            text += "  by-id   " + TerminalText(d.byId) + "\n";
        }
        if (!d.byPath.empty()) {
            text += "  by-path " + TerminalText(d.byPath) + "\n";
        }
        if (!d.driver.empty()) {
            text += "  driver  " + TerminalText(d.driver) + "\n";
        }
        if (!d.vendorId.empty()) {
            // The vendor id decides whether there is a usb line at all. Ids 1a2b and 3c4d with
            // serial X7 give "1a2b:3c4d  serial X7"; without a serial number the line ends after
            // the ids.
            std::string usb = d.vendorId + ":" + d.productId;
            if (!d.serial.empty()) {
                usb += "  serial " + d.serial;
            }
            text += "  usb     " + TerminalText(usb) + "\n";
        }
        if (!d.manufacturer.empty()) {
            text += "  vendor  " + TerminalText(d.manufacturer) + "\n";
        }
        if (!d.model.empty()) {
            text += "  model   " + TerminalText(d.model) + "\n";
        }
    }
    return text;
}

// Null tells a script that the value is not known, which an empty string would leave open.
ProfileJson OrNull(const std::string& text) {
    return text.empty() ? ProfileJson(nullptr) : ProfileJson(text);
}

std::string Json(const std::vector<PortRow>& rows) {
    // Indexed by the numeric value of PortAvailability, so the order here must follow the enum's;
    // a state added there needs its word here, or the index runs past the end.
    static constexpr const char* kStates[] = {"free", "busy", "no_permission", "gone"};
    ProfileJson ports = ProfileJson::array();
    for (const PortRow& row : rows) {
        const PortDetails& d = row.details;
        const LinkFailure& reason = row.state.reason;
        // Stays null unless a process id is known, so a port can be busy in "state" and still have
        // no holder.
        ProfileJson holder = nullptr;
        if (reason.holderPid > 0) {
            holder = {{"pid", reason.holderPid}, {"name", reason.holderName}};
        }
        ports.push_back({
            {"path", d.path},
            {"by_id", OrNull(d.byId)},
            {"by_path", OrNull(d.byPath)},
            {"driver", OrNull(d.driver)},
            {"vendor_id", OrNull(d.vendorId)},
            {"product_id", OrNull(d.productId)},
            {"serial", OrNull(d.serial)},
            {"product", OrNull(d.product)},
            {"manufacturer", OrNull(d.manufacturer)},
            {"model", OrNull(d.model)},
            {"name", OrNull(d.name)},
            {"state", kStates[static_cast<int>(row.state.availability)]},
            {"holder", holder},
            {"group", OrNull(reason.group)},
            {"reason", OrNull(LinkFailureText(reason, TextLanguage::kEnglish))},
        });
    }
    ProfileJson list = ResultJson(kPortsFormat);
    list["ports"] = ports;
    return JsonText(list) + "\n";
}

}  // namespace

int RunPortsCommand(const CliRequest& request, CliStreams streams) {
    std::vector<std::string> paths;
    if (!ReadSystemPortList(paths)) {
        streams.err << "the system's serial ports cannot be listed (" << PortListPlace() << ")\n";
        return kExitPortUnavailable;
    }
    std::vector<PortRow> rows;
    for (const std::string& path : paths) {
        // The state is read after the list was taken, so a port unplugged in between still gets
        // its row.
        rows.push_back({ReadPortDetails(path), ReadPortState(path)});
    }
    // With --json an empty list is itself the answer, so nothing is said on standard error. Either
    // way, finding no ports still ends in success.
    if (rows.empty() && !request.json) {
        streams.err << "no serial ports found\n";
    }
    const std::string text = request.json ? Json(rows) : Text(rows);
    // WriteOutput returns the reason for a failure, and an empty string when the text was written.
    if (const std::string failure = WriteOutput(text, {}, streams.out); !failure.empty()) {
        streams.err << failure << "\n";
        return kExitUsage;
    }
    return kExitSuccess;
}

}  // namespace marovel::cli
