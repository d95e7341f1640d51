#include "cli/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace marovel::cli {

namespace {

constexpr const char* kIndent = "              ";  // under the port, past the time

std::string WallClock() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "?";
    if (gmtime_r(&now, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return text;
}

}  // namespace

std::string HexLines(std::span<const uint8_t> bytes, const std::string& indent) {
    std::string text;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        char cell[24];
        std::snprintf(cell, sizeof cell, "%04zX ", line);
        text += (line == 0 ? "" : "\n" + indent) + cell;
        std::string printable;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
                text += cell;
                printable +=
                    bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            } else {
                text += "   ";
            }
        }
        text += "  " + printable;
    }
    return text;
}

std::unique_ptr<TraceLog> TraceLog::Open(const std::string& path, Console& console,
                                         std::string& error) {
    UniqueFd file;
    if (path != "-") {
        file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file.Valid()) {
            error = path + ": cannot be created: " + std::strerror(errno);
            return nullptr;
        }
    }
    std::unique_ptr<TraceLog> trace(new TraceLog(path, std::move(file), console));
    trace->Entry("", "# marovel-cli trace from " + WallClock() + "; times in seconds since then",
                 "");
    return trace;
}

TraceLog::TraceLog(std::string path, UniqueFd file, Console& console)
    : m_path(std::move(path)), m_console(console), m_file(std::move(file)) {}

ByteTrace TraceLog::For(const std::string& port) {
    return [this, port](TraceDirection direction, std::span<const uint8_t> bytes) {
        const std::string head =
            std::string(direction == TraceDirection::kSent ? "sent " : "received ") +
            std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
        Entry(port, head, kIndent + HexLines(bytes, kIndent));
    };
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
        text = std::string(time) + "  " + port + "  " + head;
    }
    if (!body.empty()) {
        text += "\n" + body;
    }
    if (!m_file.Valid()) {
        m_console.Line(text);
        return;
    }
    text += "\n";
    std::lock_guard lock(m_mutex);
    if (m_broken) {
        return;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_file.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            m_broken = true;
            m_console.Line(m_path + ": cannot be written: " + std::strerror(errno) +
                           "; the trace stops here");
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace marovel::cli
