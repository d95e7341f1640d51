// JSON as the command-line program writes it: one compact line, the
// library's own form. Text from outside the program need not be UTF-8 (a
// process name that the kernel cut inside a character, a port path of raw
// bytes), and JSON cannot hold such bytes: each is written as U+FFFD, so
// that a result or a station's log line is always written. Valid text comes
// out exactly as the library writes it. Used for every JSON the program
// prints or logs.
#pragma once

#include <string>

#include "config/choice_json.h"

namespace marovel {

std::string JsonText(const ProfileJson& value);

}  // namespace marovel
