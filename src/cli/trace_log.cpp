/*
 * Writes a timed trace of what passes on each port, to a file or to the console. For and StepsFor
 * hand out callbacks bound to a port's name; these and Note all end in Entry, which builds the
 * whole text first and then writes it in one piece. Open makes a trace that shows every byte,
 * Steps one that only names or counts the frames. The callbacks hold a pointer to the TraceLog,
 * which has to outlive them.
 */
#include "cli/trace_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>

#include "cli/utc_time.h"
#include "config/hex_text.h"
#include "config/hub_config_record.h"
#include "config/terminal_text.h"
#include "config/utf8_file.h"

namespace marovel::cli {

namespace {

// 14 spaces: the time takes 12 columns and two spaces follow it, so the bytes begin under the
// port.
constexpr const char* kIndent = "              ";  // under the port, past the time

}  // namespace

// The first row gets no indent, which the caller has to put before it; later rows bring their own.
// No bytes give an empty text.
std::string HexLines(std::span<const uint8_t> bytes, const std::string& indent) {
    std::string text;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        char cell[24];
        std::snprintf(cell, sizeof cell, "%04zX ", line);
        text += (line == 0 ? "" : "\n" + indent) + cell;
        // The last row takes what is left, and each missing byte is padded with three columns: 21
        // bytes make a second row of 5, followed by 11 * 3 = 33 spaces.
        const auto row = bytes.subspan(line, std::min<size_t>(16, bytes.size() - line));
        // A short last row is padded, so that its text lines up with the rows above.
        text += " " + HexBytes(row) + std::string((16 - row.size()) * 3, ' ');
        text += "  " + PrintableBytes(row);
    }
    return text;
}

std::unique_ptr<TraceLog> TraceLog::Open(const std::string& path, Console& console,
                                         std::string& error) {
    // For "-" the file stays null, and that is how Entry knows to write to the console.
    UniqueCFile file(nullptr, &std::fclose);
    if (path != "-") {
        file = OpenUniqueFile(path, "wb");
        if (!file) {
            error = path + ": cannot be created: " + std::strerror(errno);
            return nullptr;
        }
    }
    std::unique_ptr<TraceLog> trace(new TraceLog(path, std::move(file), console, true));
    // An empty port marks the heading, which Entry writes without a time or port column.
    trace->Entry("",
                 "# marovel-cli trace from " + UtcTime(std::chrono::system_clock::now(), false) +
                     "; times in seconds since then",
                 "");
    return trace;
}

std::unique_ptr<TraceLog> TraceLog::Steps(Console& console) {
    return std::unique_ptr<TraceLog>(
        new TraceLog("-", UniqueCFile(nullptr, &std::fclose), console, false));
}

TraceLog::TraceLog(std::string path, UniqueCFile file, Console& console, bool bytes)
    : m_path(std::move(path)), m_console(console), m_file(std::move(file)), m_bytes(bytes) {}

ByteTrace TraceLog::For(const std::string& port) {
    return [this, port](TraceDirection direction, std::span<const uint8_t> bytes) {
        const bool sent = direction == TraceDirection::kSent;
        const std::string count =
            std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
        if (m_bytes) {
            Entry(port, (sent ? "sent " : "received ") + count, kIndent + HexLines(bytes, kIndent));
            return;
        }
        // The program's own frames by name: "SET " and the record, GET, RESET.
        const std::string text(bytes.begin(), bytes.end());
        // The length has to match as well as the prefix, so that something that merely begins with
        // "SET " is counted, not named. The record's bytes are left out of the line.
        const bool set = bytes.size() == kSetFrameSize && text.starts_with("SET ");
        const bool named = set || text == "GET" || text == "RESET";
        Entry(port,
              !sent   ? "received " + count
              : set   ? std::string("sent SET and its record")
              : named ? "sent " + text
                      : "sent " + count,
              "");
    };
}

StepTrace TraceLog::StepsFor(const std::string& port) {
    return [this, port](std::string_view text) { Note(port, std::string(text)); };
}

void TraceLog::Note(const std::string& port, const std::string& text) {
    Entry(port, text, "");
}

void TraceLog::Entry(const std::string& port, const std::string& head, const std::string& body) {
    std::string text;
    if (port.empty()) {
        text = head;
    } else {
        char time[32];
        std::snprintf(time, sizeof time, "%12.6f",
                      std::chrono::duration<double>(Clock::now() - m_start).count());
        text = std::string(time) + "  " + TerminalText(port) + "  " + head;
    }
    if (!body.empty()) {
        text += "\n" + body;
    }
    if (!m_file) {
        m_console.Line(text);
        return;
    }
    text += "\n";
    // Ports are watched on threads of their own; the lock keeps their entries from mixing in the
    // file and guards m_broken.
    std::lock_guard lock(m_mutex);
    if (m_broken) {
        return;
    }
    // Each entry reaches the file whole before the next, so that a trace of
    // a program that is killed ends with the last bytes that went.
    if (std::fwrite(text.data(), 1, text.size(), m_file.get()) != text.size() ||
        std::fflush(m_file.get()) != 0) {
        // Set once and not cleared here, so the failure is told a single time and later entries
        // are dropped, while the station's work goes on.
        m_broken = true;
        m_console.Line(m_path + ": cannot be written: " + std::strerror(errno) +
                       "; the trace stops here");
    }
}

}  // namespace marovel::cli
