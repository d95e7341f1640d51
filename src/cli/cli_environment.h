// What marovel-cli takes from the system beyond its command line: where the
// serial ports are listed. Tests hand in a fake tree; the program uses the
// real one.
#pragma once

#include "link/port_list.h"

namespace marovel::cli {

struct CliEnvironment {
    PortListRoots ports;
};

}  // namespace marovel::cli
