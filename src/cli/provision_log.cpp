#include "cli/provision_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/hub_outcome.h"
#include "config/choice_json.h"

namespace marovel::cli {
namespace {

// ISO 8601 in UTC with milliseconds: 2025-03-01T09:12:44.123Z.
std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) {
        return "?";
    }
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ",
                  static_cast<int>(ms.count() % 1000));
    return text;
}

}  // namespace

std::string UnitJson(const UnitRecord& unit) {
    ProfileJson line = {
        {"time", IsoTime(unit.time)},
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
    return line.dump();
}

std::string UnitText(const UnitRecord& unit) {
    std::string text = unit.port + ": unit " + std::to_string(unit.unit) + ": ";
    const std::string took = " in " + std::to_string(unit.duration.count()) + " ms";
    if (unit.result == "written") {
        text += "written and verified" + took;
    } else if (unit.result == "unchanged") {
        text += "unchanged, the hub holds the profile already";
    } else {
        text += unit.result + ": " + unit.error;
    }
    if (unit.reset) {
        text += "; restarted";
    }
    return text;
}

std::unique_ptr<ProvisionLog> ProvisionLog::Open(const std::string& path, std::string& error) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!file.Valid()) {
        error = path + ": cannot be opened for appending: " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ProvisionLog>(new ProvisionLog(path, std::move(file)));
}

std::string ProvisionLog::Append(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_file.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return m_path + ": cannot be written: " + std::strerror(errno);
        }
        done += static_cast<size_t>(n);
    }
    // A pipe or a terminal named as the log cannot be synced, and need not be.
    if (::fdatasync(m_file.Get()) != 0 && errno != EINVAL && errno != EROFS) {
        return m_path + ": cannot be written: " + std::strerror(errno);
    }
    return {};
}

}  // namespace marovel::cli
