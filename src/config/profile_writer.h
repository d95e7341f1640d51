// Writes a hub's record as a full profile file: every field, keys in the
// file's order, two-space indentation, a line end at the end.
//
// A profile names list items by value, so a position outside its list
// (FF, no selection, or whatever else a hub may hold) is written as null;
// a multi-master flag other than 0 or 1 as true; reserved bytes not at all.
// Each such loss comes back as a warning, for the caller to show: nothing a
// hub holds is dropped without a word. Called by the command-line program
// (read, factory) and by the window's save command.
#pragma once

#include <string>
#include <vector>

#include "config/hub_config_record.h"

namespace marovel {

struct ProfileText {
    std::string text;
    std::vector<std::string> warnings;  // one line each, "hub_port.baud: ..."
};

ProfileText WriteProfile(const HubConfigRecord& record);

}  // namespace marovel
