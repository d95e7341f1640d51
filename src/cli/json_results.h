// What --json prints besides the data: every result is one JSON object on a
// line of its own, with "exit" (exit_codes.h) and, whenever that is not 0,
// "error" saying why in the words the message on standard error uses. The
// hub commands add "port" and their data, the station its units, diff of
// two files the files; a run that fails before any port or unit has a
// result (a bad file, a port that cannot be chosen, a log that cannot be
// opened) prints FailureJson alone.
#pragma once

#include <cstddef>
#include <string>

namespace marovel::cli {

// {"exit":2,"error":"..."} and a line end.
std::string FailureJson(int exitCode, const std::string& error);

// Why diff exits 1: "1 field differs", "3 fields differ".
std::string DifferencesText(size_t count);

}  // namespace marovel::cli
