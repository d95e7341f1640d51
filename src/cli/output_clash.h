// An output that names the same file as an input, or as another output:
// `write p.json --trace p.json` would empty the profile before it is used,
// and --log and --trace on one file would tear each other's lines. Checked
// before any file is opened and before anything is sent; the run is then a
// usage error.
//
// Two names are the same file when they lead to one file (the same device
// and inode, through links and ".."), or, where it does not exist yet, when
// they are the same path once made absolute and normal. A device or a pipe
// (/dev/null, /dev/stderr) is written, never destroyed, and may be named
// twice; "-" is standard output or error, no file.
#pragma once

#include <string>

#include "cli/cli_request.h"

namespace marovel::cli {

// Empty, or the message: "--trace p.json would overwrite the profile p.json;
// name another file".
std::string OutputClash(const CliRequest& request);

}  // namespace marovel::cli
