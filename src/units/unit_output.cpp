#include "units/unit_output.h"

#include <algorithm>
#include <cstdio>

#include "config/choice_json.h"
#include "config/hex_text.h"
#include "config/profile.h"
#include "config/profile_diff.h"
#include "config/record_codec.h"
#include "config/record_text.h"
#include "units/unit_time.h"

namespace marovel::units {
namespace {

ProfileJson TextOrNull(const std::string& text) {
    return text.empty() ? ProfileJson(nullptr) : ProfileJson(text);
}

ProfileJson RecordOrNull(const std::optional<HubConfigRecord>& record) {
    return record ? ProfileJson(HexBytes(RecordBytes(*record), "")) : ProfileJson(nullptr);
}

std::string CsvCell(std::string text) {
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
        text.insert(text.begin(), '\'');
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : TerminalText(text);
}

// The width of a text on a terminal, counting characters, not bytes.
size_t Width(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

constexpr const char* kTableHeader[] = {"time", "unit",    "station", "operator", "batch",
                                        "port", "profile", "result",  "reason"};

}  // namespace

std::string TerminalText(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string UnitJson(const UnitRecord& unit) {
    ProfileJson line = {
        {"format", "marovel-unit-record"},
        {"version", 1},
        {"id", unit.id},
        {"time", UtcText(unit.finishedAt)},
        {"started", UtcText(unit.startedAt)},
        {"duration_ms", unit.duration.count()},
        {"station", unit.station},
        {"operator", TextOrNull(unit.operatorName)},
        {"batch", TextOrNull(unit.batch)},
        {"port", unit.port},
        {"by_id", TextOrNull(unit.byId)},
        {"by_path", TextOrNull(unit.byPath)},
        {"profile", TextOrNull(unit.profileName)},
        {"profile_sha256", TextOrNull(unit.profileSha256)},
        {"result", ResultName(unit.result)},
        {"exit", unit.exitCode},
        {"error", TextOrNull(unit.reason)},
        {"before", RecordOrNull(unit.before)},
        {"after", RecordOrNull(unit.after)},
        {"reset", unit.reset},
        {"program_version", unit.programVersion},
    };
    return line.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string UnitCsvHeader() {
    return "id,time,started,duration_ms,station,operator,batch,port,by_id,by_path,profile,"
           "profile_sha256,result,exit,error,before,after,reset,program_version";
}

std::string UnitCsvRow(const UnitRecord& unit) {
    const auto record = [](const std::optional<HubConfigRecord>& r) {
        return r ? HexBytes(RecordBytes(*r), "") : std::string();
    };
    const std::string cells[] = {unit.id,
                                 UtcText(unit.finishedAt),
                                 UtcText(unit.startedAt),
                                 std::to_string(unit.duration.count()),
                                 unit.station,
                                 unit.operatorName,
                                 unit.batch,
                                 unit.port,
                                 unit.byId,
                                 unit.byPath,
                                 unit.profileName,
                                 unit.profileSha256,
                                 std::string(ResultName(unit.result)),
                                 std::to_string(unit.exitCode),
                                 unit.reason,
                                 record(unit.before),
                                 record(unit.after),
                                 unit.reset ? "true" : "false",
                                 unit.programVersion};
    std::string row = CsvCell(cells[0]);
    for (size_t i = 1; i < std::size(cells); ++i) {
        row += "," + CsvCell(cells[i]);
    }
    return row;
}

void UnitTable::Add(const UnitRecord& unit) {
    m_rows.push_back({UtcText(unit.finishedAt), unit.id, OrDash(unit.station),
                      OrDash(unit.operatorName), OrDash(unit.batch), OrDash(unit.port),
                      OrDash(unit.profileName), std::string(ResultName(unit.result)),
                      unit.reason.empty() ? "" : TerminalText(unit.reason)});
    if (m_rows.size() >= kTableBlock) {
        Flush();
    }
}

void UnitTable::Flush() {
    if (!m_headerDone) {
        m_widths.assign(std::size(kTableHeader), 0);
        for (size_t c = 0; c < std::size(kTableHeader); ++c) {
            m_widths[c] = Width(kTableHeader[c]);
        }
        for (const auto& row : m_rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                m_widths[c] = std::max(m_widths[c], Width(row[c]));
            }
        }
        m_rows.insert(m_rows.begin(),
                      std::vector<std::string>(std::begin(kTableHeader), std::end(kTableHeader)));
        m_headerDone = true;
    }
    for (const auto& row : m_rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                line += std::string(m_widths[c] > Width(row[c]) ? m_widths[c] - Width(row[c]) : 0,
                                    ' ') +
                        "  ";
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        m_out << line << '\n';
    }
    m_rows.clear();
}

void UnitTable::Finish() {
    if (!m_headerDone && m_rows.empty()) {
        m_out << "no units\n";
        return;
    }
    Flush();
    m_out.flush();
}

std::string UnitDetails(const UnitRecord& unit) {
    std::string text;
    const auto line = [&](const char* name, const std::string& value) {
        char label[16];
        std::snprintf(label, sizeof label, "%-10s", name);
        text += std::string(label) + value + "\n";
    };
    line("unit", unit.id);
    line("station", OrDash(unit.station));
    line("operator", OrDash(unit.operatorName));
    line("batch", OrDash(unit.batch));
    line("port", OrDash(unit.port));
    line("by-id", OrDash(unit.byId));
    line("by-path", OrDash(unit.byPath));
    line("profile", OrDash(unit.profileName));
    line("sha256", OrDash(unit.profileSha256));
    line("result",
         std::string(ResultName(unit.result)) + " (exit " + std::to_string(unit.exitCode) + ")");
    line("reason", OrDash(unit.reason));
    line("reset", unit.reset ? "sent" : "not sent");
    line("started", UtcText(unit.startedAt));
    line("finished", UtcText(unit.finishedAt));
    line("duration", std::to_string(unit.duration.count()) + " ms");
    line("version", OrDash(unit.programVersion));
    text += "\n";
    if (!unit.before) {
        return text + "before: not known (the hub's answer was no record)\n";
    }
    if (!unit.after) {
        return text + "after: not known\n";
    }
    const std::vector<std::string> changes =
        DiffProfiles(ProfileOfRecord(*unit.before), ProfileOfRecord(*unit.after));
    const auto before = RecordBytes(*unit.before);
    const auto after = RecordBytes(*unit.after);
    const std::string differing = RecordOffsetRuns([&](size_t i) { return before[i] != after[i]; });
    if (differing.empty()) {
        return text + "before -> after: no change\n";
    }
    text += "before -> after:\n";
    for (const std::string& change : changes) {
        text += "  " + change + "\n";
    }
    return text + "  record bytes " + differing + " differ\n";
}

}  // namespace marovel::units
