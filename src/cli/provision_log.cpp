/*
 * Turns a unit's record into its JSON line and its text line, and keeps the log file that takes
 * one line per unit. UnitJson and UnitText work from the record and the run's number alone, so
 * what is logged and what is shown agree. ProvisionLog::Open inspects the end of the file before
 * anything is appended and mends a last line without a line end. Append counts on that to begin at
 * the start of a line, and after a failed write it cuts the file back to the length it had before.
 */
#include "cli/provision_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/hub_outcome.h"
#include "cli/utc_time.h"
#include "config/choice_json.h"
#include "config/hex_text.h"
#include "config/json_text.h"
#include "config/terminal_text.h"
#include "config/utf8_file.h"

namespace marovel::cli {

namespace {

// Both branches are wrapped in ProfileJson because ?: needs one common type, which a null and a
// string do not have.
ProfileJson TextOrNull(const std::string& text) {
    return text.empty() ? ProfileJson(nullptr) : ProfileJson(text);
}

}  // namespace

std::string UnitJson(const units::UnitRecord& unit, int number) {
    ProfileJson line = {
        {"format", kUnitLineFormat},
        {"version", kUnitLineVersion},
        {"time", UtcTime(unit.finishedAt, true)},
        {"unit", number},
        {"port", unit.port},
        {"by_id", TextOrNull(unit.byId)},
        {"result", units::ResultName(unit.result)},
        {"exit", unit.exitCode},
    };
    // The error key is left out when there is no reason, unlike the optional texts below, which
    // are present as null; a reader has to test for the key.
    if (!unit.reason.empty()) {
        line["error"] = unit.reason;
    }
    line["before"] = unit.before ? ProfileJson(RecordHex(*unit.before)) : ProfileJson(nullptr);
    line["after"] = unit.after ? ProfileJson(RecordHex(*unit.after)) : ProfileJson(nullptr);
    line["duration_ms"] = unit.duration.count();
    line["reset"] = unit.reset;
    line["id"] = unit.id;
    line["started"] = UtcTime(unit.startedAt, true);
    line["station"] = unit.station;
    line["operator"] = TextOrNull(unit.operatorName);
    line["batch"] = TextOrNull(unit.batch);
    line["by_path"] = TextOrNull(unit.byPath);
    line["profile"] = TextOrNull(unit.profileName);
    line["profile_sha256"] = TextOrNull(unit.profileSha256);
    line["program_version"] = unit.programVersion;
    return JsonText(line);
}

// Only a written unit shows its duration, and the restart is added whatever the result: unit 3
// with 41 ms and reset set ends in "unit 3: written and verified in 41 ms; restarted".
std::string UnitText(const units::UnitRecord& unit, int number) {
    std::string text = TerminalText(unit.port) + ": unit " + std::to_string(number) + ": ";
    const std::string took = " in " + std::to_string(unit.duration.count()) + " ms";
    switch (unit.result) {
        case units::UnitResult::kWritten:
            text += "written and verified" + took;
            break;
        case units::UnitResult::kUnchanged:
            text += "unchanged, the hub holds the profile already";
            break;
        case units::UnitResult::kFailed:
        case units::UnitResult::kInterrupted:
            text += std::string(units::ResultName(unit.result)) + ": " + TerminalText(unit.reason);
            break;
    }
    if (unit.reset) {
        text += "; restarted";
    }
    return text;
}

namespace {

// A unit's line is under 1 KiB; a last line this long without a line end is
// no record of ours, and is left alone.
constexpr uint64_t kLongestTornLine = 1 << 20;
// Limits how much of a torn line the notice quotes; the notice still gives the line's full length.
constexpr size_t kShownBytes = 80;

std::string Failure(const std::string& path, const char* what, int error) {
    return path + ": " + what + ": " + std::strerror(error);
}

// Where the last line of a file of size bytes, whose last byte is no line
// end, begins: just after the line end before it, or 0.
int FindLastLine(const AppendFile& file, uint64_t size, uint64_t& begin) {
    constexpr size_t kChunk = 4096;
    uint64_t end = size;
    // Reads backwards in chunks, so a long log costs only its tail. With 10000 bytes and the last
    // line end at 4999, the first chunk (5904 to 9999) has none, the second (1808 to 5903) has it
    // at offset 3191, and begin becomes 1808 + 3191 + 1 = 5000.
    while (end > 0 && size - end < kLongestTornLine) {
        const uint64_t from = end > kChunk ? end - kChunk : 0;
        std::string bytes;
        if (const int error = file.ReadAt(from, static_cast<size_t>(end - from), bytes);
            error != 0) {
            return error;
        }
        if (const size_t at = bytes.rfind('\n'); at != std::string::npos) {
            begin = from + at + 1;
            return 0;
        }
        end = from;
    }
    // Reached with end at 0, when the whole file is one line, or after 1 MiB without a line end.
    // In the second case size - begin is at least kLongestTornLine, by which Open tells that no
    // line start was found.
    begin = end;
    return 0;
}

// A record that only lacks its line end is a JSON object.
bool WholeRecord(const std::string& line) {
    // The false makes a parse failure return a discarded value instead of throwing. A record cut
    // short lacks its closing brace and so fails; a bare number or string would parse, but is no
    // object.
    const ProfileJson json = ProfileJson::parse(line, nullptr, false);
    return json.is_object();
}

}  // namespace

std::unique_ptr<ProvisionLog> ProvisionLog::Open(const std::string& path, std::string& error,
                                                 std::string& notice) {
    int failed = 0;
    std::unique_ptr<AppendFile> file = AppendFile::Open(path, failed);
    if (!file) {
        error = Failure(path, "cannot be opened for appending", failed);
        return nullptr;
    }
    uint64_t size = 0;
    std::string last;
    // The order matters: the size is asked only of a seekable file, and the last byte is read only
    // when there is one, since size - 1 would wrap at 0. A failed call also ends up in this
    // branch, where the value of failed separates an error from a file with nothing to mend.
    if (!file->Seekable() || (failed = file->Size(size)) != 0 || size == 0 ||
        (failed = file->ReadAt(size - 1, 1, last)) != 0 || last == "\n") {
        if (failed != 0) {
            error = Failure(path, "cannot be read", failed);
            return nullptr;
        }
        return std::unique_ptr<ProvisionLog>(new ProvisionLog(path, std::move(file)));
    }
    uint64_t begin = 0;
    if ((failed = FindLastLine(*file, size, begin)) != 0) {
        error = Failure(path, "cannot be read", failed);
        return nullptr;
    }
    // This refusal comes before the line is read into memory and before anything is changed, so a
    // foreign file named by mistake stays as it was.
    if (size - begin >= kLongestTornLine) {
        error = path +
                ": does not end in a line end, and its last line is longer than any "
                "unit's; it is no station log: name another file";
        return nullptr;
    }
    std::string line;
    if ((failed = file->ReadAt(begin, static_cast<size_t>(size - begin), line)) != 0) {
        error = Failure(path, "cannot be read", failed);
        return nullptr;
    }
    if (WholeRecord(line)) {
        // The record is complete, so cutting it would lose a unit. The added line end is synced
        // before the log is used, and a failure of either step refuses the log.
        if ((failed = file->Write("\n")) != 0 || (failed = file->Sync()) != 0) {
            error = Failure(path, "cannot be mended", failed);
            return nullptr;
        }
        notice = path + ": its last line had no line end; one added";
    } else {
        // begin lies just after the previous line end, so the cut keeps that line end and the next
        // record starts a line of its own.
        if ((failed = file->Truncate(begin)) != 0 || (failed = file->Sync()) != 0) {
            error = Failure(path, "cannot be mended", failed);
            return nullptr;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
        const bool cut = line.size() > kShownBytes;
        notice = path + ": its last line was torn by an earlier run (" +
                 std::to_string(line.size()) + " bytes, \"" +
                 PrintableBytes({bytes, cut ? kShownBytes : line.size()}) + (cut ? "..." : "") +
                 "\"); cut away, the lines before it kept";
    }
    return std::unique_ptr<ProvisionLog>(new ProvisionLog(path, std::move(file)));
}

std::string ProvisionLog::Append(const std::string& line) {
    // The length is taken before the write because it is the point to cut back to. If it cannot be
    // had, nothing is written, as a partial line could not be undone.
    uint64_t before = 0;
    if (m_file->Seekable()) {
        if (const int error = m_file->Size(before); error != 0) {
            return Failure(m_path, "cannot be written", error);
        }
    }
    // A failed sync counts as a failed write and leads to the same cut: the caller is told that
    // the line is not recorded, so it must not stay in the file.
    int error = m_file->Write(line + "\n");
    if (error == 0) {
        error = m_file->Sync();
    }
    if (error == 0) {
        return {};
    }
    std::string failure = Failure(m_path, "cannot be written", error);
    if (m_file->Seekable()) {
        // What went of the line is cut away again, so that the file keeps
        // only whole lines and the next line begins one of its own.
        int cut = m_file->Truncate(before);
        if (cut == 0) {
            cut = m_file->Sync();
        }
        if (cut != 0) {
            failure += std::string("; the part of the line written may remain (") +
                       std::strerror(cut) + "), and is cut away when the log is opened next";
        }
    }
    return failure;
}

}  // namespace marovel::cli
