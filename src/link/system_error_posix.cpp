/*
 * Pairs errno values with std::system_category; call LastSystemError before errno changes.
 */
#include <cerrno>

#include "link/system_error.h"

namespace marovel {

std::error_code SystemError(int code) {
    return {code, std::system_category()};
}

std::error_code LastSystemError() {
    return SystemError(errno);
}

}  // namespace marovel
