// --trace FILE: every byte sent to a hub and received from it, with the time
// since the trace began, the port, and each 16 bytes in hex and as text:
//
//     0.412034  /dev/ttyUSB0  sent 3 bytes
//               0000  47 45 54                                          GET
//
// Ports write from their own threads (the link's readers among them), so
// each entry is written whole under one lock. "-" traces to standard error,
// through the console. A trace that can no longer be written is reported
// once and then dropped; the commands go on.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "cli/console.h"
#include "config/utf8_file.h"
#include "exchange/hub_session.h"

namespace marovel::cli {

class TraceLog {
public:
    // Opens (creates or empties) FILE, or takes the console for "-"; null
    // with error set when the file cannot be opened.
    static std::unique_ptr<TraceLog> Open(const std::string& path, Console& console,
                                          std::string& error);
    // --verbose: the same entries on the console, each frame named and
    // received bytes counted, without their dump.
    static std::unique_ptr<TraceLog> Steps(Console& console);

    // What a session on port hands its bytes to, and its steps that move
    // no byte (a poll slot that only listens).
    ByteTrace For(const std::string& port);
    StepTrace StepsFor(const std::string& port);
    // A line about the port, such as its opening.
    void Note(const std::string& port, const std::string& text);

private:
    TraceLog(std::string path, UniqueCFile file, Console& console, bool bytes);
    void Entry(const std::string& port, const std::string& head, const std::string& body);

    using Clock = std::chrono::steady_clock;
    const std::string m_path;
    Console& m_console;
    const Clock::time_point m_start = Clock::now();
    std::mutex m_mutex;
    UniqueCFile m_file;  // none: to the console
    bool m_broken = false;
    const bool m_bytes;  // each entry's bytes dumped under it
};

// Bytes as the trace shows them: lines of 16, each with its offset, the hex
// and the printable characters; every line but the first indented by indent.
std::string HexLines(std::span<const uint8_t> bytes, const std::string& indent);

}  // namespace marovel::cli
