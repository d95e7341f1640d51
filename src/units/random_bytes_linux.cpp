#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "units/random_bytes.h"

namespace marovel::units {

void FillRandom(uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Only before the kernel's pool is seeded at boot, or on a kernel
            // without the call: no id can be made unique then.
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
}

}  // namespace marovel::units
