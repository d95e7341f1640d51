// What --json prints besides the data: every result is one JSON object on a
// line of its own, named by "format" and "version" (as profiles are, so that
// a script can tell the shape it reads), with "exit" (exit_codes.h) and, whenever that is not 0,
// "error" saying why in the words the message on standard error uses. The
// hub commands add "port" and their data, the station its units, diff of
// two files the files; a run that fails before any port or unit has a
// result (a bad file, a port that cannot be chosen, a log that cannot be
// opened) prints FailureJson alone.
#pragma once

#include <cstddef>
#include <string>

#include "config/choice_json.h"

namespace marovel::cli {

// The results of read, write, diff and reset, and of a run that fails
// before any port; ports' list is its own shape; the station's units are
// "marovel-unit" lines (provision_log.h). A version changes only when a
// field is taken away or changes its meaning; fields may be added.
inline constexpr const char* kResultFormat = "marovel-result";
inline constexpr const char* kPortsFormat = "marovel-ports";
inline constexpr int kResultVersion = 1;

// {"format":FORMAT,"version":1}, which every result line begins with.
ProfileJson ResultJson(const char* format = kResultFormat);

// {"exit":2,"error":"..."} and a line end.
std::string FailureJson(int exitCode, const std::string& error);

// Why diff exits 1: "1 field differs", "3 fields differ".
std::string DifferencesText(size_t count);

}  // namespace marovel::cli
