#include "cli/json_results.h"

#include "config/choice_json.h"
#include "config/json_text.h"

namespace marovel::cli {

std::string FailureJson(int exitCode, const std::string& error) {
    const ProfileJson line = {{"exit", exitCode}, {"error", error}};
    return JsonText(line) + "\n";
}

std::string DifferencesText(size_t count) {
    return std::to_string(count) + (count == 1 ? " field differs" : " fields differ");
}

}  // namespace marovel::cli
