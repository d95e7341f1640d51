// The bytes a flood sends, and a checksum a reader folds them into as they
// come: lost, repeated or reordered runs change it.
#pragma once

#include <cstdint>
#include <span>

namespace marovel::hubsim {

// The flood pattern: not periodic at 256, so lost, repeated or reordered
// runs change the checksum.
constexpr uint8_t FloodByte(uint64_t index) {
    return static_cast<uint8_t>((index * 0x9E3779B1u) >> 24 ^ index);
}
// FNV-1a, continued from `hash` so that a reader can fold in bytes as they come.
inline constexpr uint32_t kFnvOffset = 2166136261u;
uint32_t Fnv1a(std::span<const uint8_t> bytes, uint32_t hash = kFnvOffset);
uint32_t FloodChecksum(uint64_t count);  // Fnv1a of the first `count` flood bytes

}  // namespace marovel::hubsim
