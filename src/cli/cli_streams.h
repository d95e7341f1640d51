// Where a command prints: data to out, everything else (messages, warnings)
// to err, so that out can be piped into a file or another program.
#pragma once

#include <ostream>

namespace marovel::cli {

struct CliStreams {
    std::ostream& out;
    std::ostream& err;
};

}  // namespace marovel::cli
