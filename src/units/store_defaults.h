// What a station uses when it is told nothing: its database file in the
// user's data folder, and the machine's host name as the station's name.
#pragma once

#include <string>

namespace marovel::units {

// $XDG_DATA_HOME/marovel/units.sqlite, or ~/.local/share/marovel/units.sqlite
// when XDG_DATA_HOME is unset or not absolute; "" when HOME is unset too.
std::string DefaultDatabasePath();

// The host name; "" when the system gives none.
std::string DefaultStationName();

}  // namespace marovel::units
