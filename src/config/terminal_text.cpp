/*
 * Scans the text once from left to right, one UTF-8 sequence at a time. Utf8Sequence gives the
 * byte length and code point of the next character, and TerminalText chooses by the code point
 * between an escape and a verbatim copy of those bytes. Where no valid sequence starts, one byte
 * is escaped and decoding resumes at the next, so each round advances and the loop ends.
 */
#include "config/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace marovel {
namespace {

// The length of the valid UTF-8 sequence that starts text at `at`, and the
// code point it holds; 0 when the bytes there are no such sequence
// (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate, or beyond U+10FFFF).
size_t Utf8Sequence(std::string_view text, size_t at, char32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // The caller keeps at below text.size(), so the subtraction cannot wrap, and a cut sequence is
    // refused before its missing bytes are read.
    if (text.size() - at < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // E0 80 80 decodes to 0, below the 0x800 a three-byte form must reach, and is refused as
    // overlong.
    return codePoint < lowest || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

void AppendEscaped(std::string& shown, const char* format, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    shown += escaped;
}

}  // namespace

std::string TerminalText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        const size_t length = Utf8Sequence(text, at, codePoint);
        if (length == 0) {
            AppendEscaped(shown, "\\x%02X", static_cast<uint8_t>(text[at]));
            ++at;
            continue;
        }
        if (codePoint == '\n') {
            shown += "\\n";
        } else if (codePoint == '\r') {
            shown += "\\r";
        } else if (codePoint == '\t') {
            shown += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            AppendEscaped(shown, "\\x%02X", static_cast<unsigned>(codePoint));
        } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
            AppendEscaped(shown, "\\u%04X", static_cast<unsigned>(codePoint));
        } else {
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    return shown;
}

}  // namespace marovel
