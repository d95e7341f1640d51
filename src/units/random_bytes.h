// Bytes from the system's cryptographic random source, for unit ids: the
// kernel's getrandom on Linux (random_bytes_linux.cpp), BCryptGenRandom on
// Windows (random_bytes_win32.cpp). Raises std::system_error when the
// system gives none, since no id could be made unique then.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marovel::units {

void FillRandom(uint8_t* bytes, size_t size);

}  // namespace marovel::units
