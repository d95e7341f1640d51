/*
 * Renders a run of bytes in two independent ways, as pairs of hex digits and as text with one
 * character per byte.
 */
#include "config/hex_text.h"

namespace marovel {

std::string HexBytes(std::span<const uint8_t> bytes, std::string_view separator) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // Counts one separator more than is written: three bytes with a space reserve 9 characters for
    // 8.
    hex.reserve(bytes.size() * (2 + separator.size()));
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            hex += separator;
        }
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

std::string PrintableBytes(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const uint8_t byte : bytes) {
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    return text;
}

}  // namespace marovel
