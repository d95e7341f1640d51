#include "cli/json_results.h"

#include "config/choice_json.h"

namespace marovel::cli {

std::string FailureJson(int exitCode, const std::string& error) {
    const ProfileJson line = {{"exit", exitCode}, {"error", error}};
    return line.dump(-1, ' ', false, ProfileJson::error_handler_t::replace) + "\n";
}

std::string DifferencesText(size_t count) {
    return std::to_string(count) + (count == 1 ? " field differs" : " fields differ");
}

}  // namespace marovel::cli
