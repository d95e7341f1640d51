/*
 * Checksums a generated byte stream with FNV-1a, holding one byte at a time.
 */
#include "hubsim/flood_pattern.h"

namespace marovel::hubsim {

uint32_t Fnv1a(std::span<const uint8_t> bytes, uint32_t hash) {
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

uint32_t FloodChecksum(uint64_t count) {
    uint32_t hash = kFnvOffset;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t b = FloodByte(i);
        // Chaining the hash gives the same result as one call over the whole sequence.
        hash = Fnv1a({&b, 1}, hash);
    }
    return hash;
}

}  // namespace marovel::hubsim
