// Reads a profile file's text: either a profile, or one message that names
// the file, the field and what is wrong, for the user to mend the file.
//
//   profile.json: ports[2].baud: 12345 is not one of 1200, 2400, ...
//   profile.json: line 3, column 14: syntax error while parsing object ...
//
// The reader is strict, because a file is written by hand and a mistake in
// it reaches a device: unknown keys, a key given twice, wrong types, a
// "ports" array that does not hold the four distribution ports, a missing or
// wrong "format" or "version", values outside their lists, and times that are
// not whole numbers from 0 to 65535 are all refused. Parity is read without
// regard to case. Called by the command-line program before anything is
// sent, and by the window's load command.
#pragma once

#include <string>
#include <string_view>

#include "config/profile.h"

namespace marovel {

struct ProfileReading {
    Profile profile;
    std::string error;  // one line, "FILE: ..."; empty when the text is a profile
};

ProfileReading ReadProfile(std::string_view text, std::string_view fileName);

}  // namespace marovel
