// The names a profile file uses, in the order the file writes them.
#pragma once

#include <array>
#include <string_view>

namespace marovel {

inline constexpr std::string_view kProfileFormat = "marovel-profile";
inline constexpr int kProfileVersion = 1;

inline constexpr std::array<std::string_view, 8> kProfileKeys = {
    "format",           "version",      "hub_port",        "ports", "forward_interval_ms",
    "frame_timeout_ms", "multi_master", "slave_timeout_ms"};

// The keys of a port object, in list order: baud, data bits, stop bits, parity.
inline constexpr std::array<std::string_view, 4> kPortKeys = {"baud", "data_bits", "stop_bits",
                                                              "parity"};

// The keys of the four fields after the ports, in field order.
inline constexpr std::array<std::string_view, 4> kScalarKeys = {
    "forward_interval_ms", "frame_timeout_ms", "multi_master", "slave_timeout_ms"};

// "ports" holds the four distribution ports, counted from 0.
inline constexpr int kDistributionPortCount = 4;

}  // namespace marovel
