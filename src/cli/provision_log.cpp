#include "cli/provision_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/hub_outcome.h"
#include "cli/utc_time.h"
#include "config/choice_json.h"
#include "config/json_text.h"
#include "config/terminal_text.h"
#include "config/utf8_file.h"

namespace marovel::cli {

std::string UnitJson(const UnitRecord& unit) {
    ProfileJson line = {
        {"time", UtcTime(unit.time, true)},
        {"unit", unit.unit},
        {"port", unit.port},
        {"by_id", unit.byId.empty() ? ProfileJson(nullptr) : ProfileJson(unit.byId)},
        {"result", unit.result},
        {"exit", unit.exitCode},
    };
    if (!unit.error.empty()) {
        line["error"] = unit.error;
    }
    line["before"] = unit.before ? ProfileJson(RecordHex(*unit.before)) : ProfileJson(nullptr);
    line["after"] = unit.after ? ProfileJson(RecordHex(*unit.after)) : ProfileJson(nullptr);
    line["duration_ms"] = unit.duration.count();
    line["reset"] = unit.reset;
    return JsonText(line);
}

std::string UnitText(const UnitRecord& unit) {
    std::string text = TerminalText(unit.port) + ": unit " + std::to_string(unit.unit) + ": ";
    const std::string took = " in " + std::to_string(unit.duration.count()) + " ms";
    if (unit.result == "written") {
        text += "written and verified" + took;
    } else if (unit.result == "unchanged") {
        text += "unchanged, the hub holds the profile already";
    } else {
        text += unit.result + ": " + TerminalText(unit.error);
    }
    if (unit.reset) {
        text += "; restarted";
    }
    return text;
}

std::unique_ptr<ProvisionLog> ProvisionLog::Open(const std::string& path, std::string& error) {
    UniqueCFile file = OpenUniqueFile(path, "ab");
    if (!file) {
        error = path + ": cannot be opened for appending: " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ProvisionLog>(new ProvisionLog(path, std::move(file)));
}

std::string ProvisionLog::Append(const std::string& line) {
    const std::string text = line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), m_file.get()) != text.size()) {
        return m_path + ": cannot be written: " + std::strerror(errno);
    }
    if (const int error = SyncFile(m_file.get()); error != 0) {
        return m_path + ": cannot be written: " + std::strerror(error);
    }
    return {};
}

}  // namespace marovel::cli
