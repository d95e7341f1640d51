/*
 * Looks the error number up in std::system_category and prefixes the caller's label.
 */
#include "hubsim/sys_error.h"

#include <system_error>

namespace marovel::hubsim {

std::string SysError(std::string_view what, int error) {
    return std::string(what) + ": " + std::system_category().message(error);
}

}  // namespace marovel::hubsim
