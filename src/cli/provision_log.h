// What a provisioning station records of each unit: one line of JSON in the
// --log file (and on standard output with --json), or of text on standard
// output:
//
//   {"time":"2025-03-01T09:12:44.123Z","unit":3,"port":"/dev/ttyUSB1",
//    "by_id":"/dev/serial/by-id/usb-FTDI_...","result":"written","exit":0,
//    "before":"0000...","after":"0000...","duration_ms":41,"reset":false}
//
// result is "written" (and read back byte for byte), "unchanged" (the hub
// held the profile already; nothing sent), "failed" (exit says how, as the
// program's exit codes do, and error why) or "interrupted" (Ctrl-C).
// before is the record the hub answered with (null when its answer was no
// record), after the one it holds at the end (read back, or before when
// unchanged; null when not known), both as 208 hex digits; duration runs from the GET that found
// the hub to the end.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/append_file.h"
#include "config/hub_config_record.h"

namespace marovel::cli {

struct UnitRecord {
    std::chrono::system_clock::time_point time;  // when the unit ended
    int unit = 0;                                // 1, 2, ... in the order units were taken up
    std::string port;
    std::string byId;  // empty when the port has none
    std::string result;
    int exitCode = 0;
    std::string error;
    std::optional<HubConfigRecord> before;  // none when the hub's answer was no record
    std::optional<HubConfigRecord> after;
    std::chrono::milliseconds duration{0};
    bool reset = false;  // RESET was sent
};

std::string UnitJson(const UnitRecord& unit);  // one line, without its line end
std::string UnitText(const UnitRecord& unit);  // one line, without its line end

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
