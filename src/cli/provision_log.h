// What a provisioning station records of each unit, made from the unit's
// one record (units/unit_record.h): one line of JSON in the --log file (and
// on standard output with --json), or of text on standard output:
//
//   {"format":"marovel-unit","version":1,"time":"2025-03-01T09:12:44.123Z",
//    "unit":3,"port":"/dev/ttyUSB1","by_id":"/dev/serial/by-id/usb-FTDI_...",
//    "result":"written","exit":0,"before":"0000...","after":"0000...",
//    "duration_ms":41,"reset":false,"id":"0190c2a4-...","started":"...",
//    "station":"line1","operator":null,"batch":"WO-17","by_path":null,
//    "profile":"hub.json","profile_sha256":"9f86...","program_version":"1.0.4.1"}
//
// format and version name this kind of line, as a profile file names its
// own. unit counts the units of this run (1, 2, ... in the order they were
// taken up), for the operator watching it; id is the unit's key everywhere.
// result is "written" (and read back byte for byte), "unchanged" (the hub
// held the profile already; nothing sent), "failed" (exit says how, as the
// program's exit codes do, and error why) or "interrupted" (Ctrl-C).
// before is the record the hub answered with (null when its answer was no
// record), after the one it holds at the end (read back, or before when
// unchanged; null when not known), both as 208 hex digits; duration runs
// from the GET that found the hub to the end. A text not given is null.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/append_file.h"
#include "units/unit_record.h"

namespace marovel::cli {

inline constexpr const char* kUnitLineFormat = "marovel-unit";
inline constexpr int kUnitLineVersion = 1;

// One line, without its line end; number is the unit's in this run.
std::string UnitJson(const units::UnitRecord& unit, int number);
std::string UnitText(const units::UnitRecord& unit, int number);

// The --log file, appended to, and made of whole lines only, so that every
// line is a unit's record and a program reading it never meets half of one.
// Each line reaches the disk before the unit is told anywhere else; a line
// that cannot be written whole (a full disk, a file size limit) is cut away
// again. A last line without a line end, left by a run that was killed or
// lost its power in the middle of one, is mended when the log is opened: cut
// away when it is torn, so that the next line does not join it; ended with a
// line end when it is a whole record that only lacks one.
class ProvisionLog {
public:
    // Null with error set when the file cannot be opened for appending, or
    // cannot be mended. notice tells what mending was done, if any.
    static std::unique_ptr<ProvisionLog> Open(const std::string& path, std::string& error,
                                              std::string& notice);
    // Empty, or why the line could not be written.
    std::string Append(const std::string& line);

private:
    ProvisionLog(std::string path, std::unique_ptr<AppendFile> file)
        : m_path(std::move(path)), m_file(std::move(file)) {}
    const std::string m_path;
    const std::unique_ptr<AppendFile> m_file;
};

}  // namespace marovel::cli
