// A station's configuration file, `marovel-cli provision --config FILE`, as
// a service starts a station (packaging/systemd/marovel-provision@.service):
// a JSON object whose keys are provision's long option names,
//
//   {"profile": "hub.json", "port": ["/dev/serial/by-path/...", ...],
//    "log": "/var/lib/marovel/line1.log", "count": 500, "reset": true,
//    "db": ["units.sqlite", "postgresql://line1@db.floor/units"],
//    "station": "line1", "operator": "ann", "batch": "WO-17"}
//
// An option given on the command line wins over the file's. A key that is
// none of them, or a value of the wrong kind, is refused with the key's
// name, as a profile's are. Relative paths (profile, log, trace, a db file)
// are taken from the file's folder, so that a station reads the same files
// whoever starts it from wherever.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/cli_request.h"

namespace marovel::cli {

// given(key): the command line gave that option. "" or why the file is refused.
std::string ApplyStationConfig(const std::string& path,
                               const std::function<bool(std::string_view)>& given,
                               CliRequest& request);

}  // namespace marovel::cli
