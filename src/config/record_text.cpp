/*
 * Renders a record for reading, either as a table of its decoded values or as a hex dump of its
 * raw bytes, which also shows what decoding drops. The table's two halves go through one column
 * formatter that takes rows of finished cells. The run formatter needs no record: it puts its
 * question about offsets to a predicate and joins neighbours into ranges.
 */
#include "config/record_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "config/choice_json.h"
#include "config/hex_text.h"
#include "config/record_codec.h"

namespace marovel {
namespace {

std::string ItemText(int list, int position) {
    if (!IsListPosition(list, position)) {
        return "position " + std::to_string(position);
    }
    const ProfileJson item = ChoiceJson(list, position);
    // A string is taken out bare, since dump would put quotes round it; a number such as 9600 has
    // none, so dump serves.
    return item.is_string() ? item.get<std::string>() : item.dump();
}

// Rows of cells, each column as wide as its widest cell plus two spaces.
std::string Columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                // No cell is longer than widths[c], so the unsigned subtraction cannot wrap and
                // leaves at least 2. The last cell is not padded, which keeps spaces off the
                // line's end.
                line += std::string(widths[c] + 2 - row[c].size(), ' ');
            }
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace

std::string RecordTable(const HubConfigRecord& record) {
    const FormValues values = DecodeRecord(record);
    std::vector<std::vector<std::string>> ports = {
        {"port", "baud", "data bits", "stop bits", "parity"}};
    for (int p = 0; p < kPortCount; ++p) {
        const PortPositions& port = values.ports[static_cast<size_t>(p)];
        ports.push_back({p == 0 ? "hub port" : "distribution port " + std::to_string(p),
                         ItemText(0, port.baud), ItemText(1, port.dataBits),
                         ItemText(2, port.stopBits), ItemText(3, port.parity)});
    }
    const std::vector<std::vector<std::string>> settings = {
        {"forward interval", std::to_string(values.forwardInterval) + " ms"},
        {"frame timeout", std::to_string(values.frameTimeout) + " ms"},
        {"multi-master", values.multiMaster ? "on" : "off"},
        {"slave timeout", std::to_string(values.slaveTimeout) + " ms"},
    };
    // Laid out separately, so that a long port name does not widen the first column of the
    // settings.
    return Columns(ports) + "\n" + Columns(settings);
}

std::string RecordHexDump(const HubConfigRecord& record) {
    const auto bytes = RecordBytes(record);
    std::string text;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "%04zX ", line);
        text += cell;
        // The 104 bytes make six full lines and a last one of 8 at offset 0060; the minimum keeps
        // that span inside the array.
        const auto row = std::span(bytes).subspan(line, std::min<size_t>(16, bytes.size() - line));
        text += " " + HexBytes(row) + "\n";
    }
    return text;
}

std::string RecordOffsetRuns(const std::function<bool(size_t)>& marked) {
    std::string runs;
    for (size_t i = 0; i < kRecordSize;) {
        if (!marked(i)) {
            ++i;
            continue;
        }
        size_t end = i;
        // The end is inclusive: with 20 to 31 marked, end stops at 31 and the scan goes on at 32.
        // The unmarked offset that stops a run is asked about again by the outer loop, so marked
        // has to answer the same each time.
        while (end + 1 < kRecordSize && marked(end + 1)) {
            ++end;
        }
        if (!runs.empty()) {
            runs += ", ";
        }
        runs += std::to_string(i);
        if (end > i) {
            runs += '-';
            runs += std::to_string(end);
        }
        i = end + 1;
    }
    return runs;
}

}  // namespace marovel
