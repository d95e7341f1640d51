/*
 * Writes JSON on one line, replacing invalid UTF-8 where dump's default would throw.
 */
#include "config/json_text.h"

namespace marovel {

std::string JsonText(const ProfileJson& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace marovel
