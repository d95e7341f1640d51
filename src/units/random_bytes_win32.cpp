/*
 * Fills the caller's buffer with a single call to the system-preferred generator and turns a
 * failing, negative NTSTATUS into an exception.
 */
#include <windows.h>

#include <bcrypt.h>

#include <system_error>

#include "units/random_bytes.h"

namespace marovel::units {

void FillRandom(uint8_t* bytes, size_t size) {
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        throw std::system_error(static_cast<int>(status), std::system_category(),
                                "BCryptGenRandom");
    }
}

}  // namespace marovel::units
