#include "units/store_defaults.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace marovel::units {

std::string DefaultDatabasePath() {
    std::string folder;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        folder = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    return folder + "/marovel/units.sqlite";
}

std::string DefaultStationName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace marovel::units
