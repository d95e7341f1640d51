// Bytes for people to read, as every program prints them: upper-case hex
// two digits a byte, and the printable ASCII beside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marovel {

// "4F 4B" with the default separator; "4F4B" with "".
std::string HexBytes(std::span<const uint8_t> bytes, std::string_view separator = " ");

// Printable ASCII as itself, every other byte as '.': "OK", "GET", "...".
std::string PrintableBytes(std::span<const uint8_t> bytes);

}  // namespace marovel
