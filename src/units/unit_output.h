// Units as `marovel-cli units` prints them: a table for people, one JSON
// object a line or CSV for other programs, and one unit in full with what
// the hub held before and after, field by field.
//
// The table is written as rows come: its columns are as wide as the widest
// value among the first kTableBlock rows (a longer value later pushes only
// its own row). Texts reach the terminal without control characters (shown
// as \xNN), so that a name cannot move the cursor or recolour the screen.
// CSV follows RFC 4180 (quotes where needed, LF line ends); a cell that a
// spreadsheet would take for a formula (=, +, -, @ first) is led by a '.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "units/unit_record.h"

namespace marovel::units {

// One JSON object, one line, no line end. Keys: format ("marovel-unit-record")
// and version (of that shape, 1), id, time (the end), started, duration_ms,
// station, operator, batch, port, by_id, by_path, profile, profile_sha256,
// result, exit, error, before, after (208 hex digits, or null), reset,
// program_version; a text not given is null.
std::string UnitJson(const UnitRecord& unit);

// The header line and one row, each without the line end.
std::string UnitCsvHeader();
std::string UnitCsvRow(const UnitRecord& unit);

class UnitTable {
public:
    static constexpr size_t kTableBlock = 1000;
    explicit UnitTable(std::ostream& out) : m_out(out) {}
    void Add(const UnitRecord& unit);
    // Writes what is held; "no units" when there were none at all.
    void Finish();

private:
    void Flush();
    std::ostream& m_out;
    std::vector<std::vector<std::string>> m_rows;
    std::vector<size_t> m_widths;
    bool m_headerDone = false;
};

// The unit in full, one field a line, then "before -> after:" with one line
// per field that differs, as `marovel-cli diff` words it, and the offsets
// of every record byte that differs (reserved bytes included).
std::string UnitDetails(const UnitRecord& unit);

// The text with control characters as \xNN.
std::string TerminalText(std::string_view text);

}  // namespace marovel::units
