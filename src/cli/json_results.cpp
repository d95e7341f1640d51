/*
 * Builds the opening of a JSON result line, a complete failure line and the wording of a
 * difference count.
 */
#include "cli/json_results.h"

#include "config/choice_json.h"
#include "config/json_text.h"

namespace marovel::cli {

ProfileJson ResultJson(const char* format) {
    return {{"format", format}, {"version", kResultVersion}};
}

std::string FailureJson(int exitCode, const std::string& error) {
    // The default format applies, so a failure is a marovel-result line.
    ProfileJson line = ResultJson();
    line["exit"] = exitCode;
    line["error"] = error;
    return JsonText(line) + "\n";
}

std::string DifferencesText(size_t count) {
    return std::to_string(count) + (count == 1 ? " field differs" : " fields differ");
}

}  // namespace marovel::cli
