// The form's choice lists and factory values.
//
// A list item's position is what the record carries for that port and the
// hub interprets positions, so these lists keep exactly this order and are
// never sorted.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace marovel {

inline constexpr std::array<uint32_t, 10> kBaudRateList = {1200,  2400,  4800,  9600,  19200,
                                                           38400, 56000, 57600, 74880, 115200};
inline constexpr std::array<std::string_view, 2> kDataBitsList = {"8", "9"};
inline constexpr std::array<std::string_view, 4> kStopBitsList = {"1", "0.5", "2", "1.5"};
inline constexpr std::array<std::string_view, 3> kParityList = {"None", "Even", "Odd"};

}  // namespace marovel
