/*
 * Gathers the request's input and output names, leaving out those that name no file, and compares
 * each output with the inputs and then with the outputs before it. The first clash found becomes
 * the message, and an empty string means there is none. Files that exist are compared by identity,
 * files yet to be created by their resolved paths.
 */
#include "cli/output_clash.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace marovel::cli {
namespace {

namespace fs = std::filesystem;

struct Named {
    std::string option;  // "--trace", or "the profile" for an input
    std::string path;
};

// Every name is UTF-8, on Windows too, where a narrow path would be read in
// the system's code page.
fs::path PathOf(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

bool SameFile(const std::string& a, const std::string& b) {
    const fs::path first = PathOf(a);
    const fs::path second = PathOf(b);
    std::error_code error;
    const fs::file_status status = fs::status(first, error);
    const bool firstThere = fs::exists(status);
    const bool secondThere = fs::exists(fs::status(second, error));
    if (firstThere && secondThere) {
        // Only a regular file is lost by writing it.
        return fs::is_regular_file(status) && fs::equivalent(first, second, error);
    }
    // A file that exists cannot be one that does not, so comparing paths is left for the case
    // where both are missing.
    if (firstThere || secondThere) {
        return false;
    }
    // From /work, "new.json" and "./new.json" both become /work/new.json. A path that cannot be
    // resolved comes back empty, and two such failures must not count as a match.
    const fs::path left = fs::weakly_canonical(fs::absolute(first, error), error);
    const fs::path right = fs::weakly_canonical(fs::absolute(second, error), error);
    return !left.empty() && left == right;
}

}  // namespace

std::string OutputClash(const CliRequest& request) {
    std::vector<Named> inputs;
    for (const std::string& file : request.files) {
        if (file != "-") {  // standard input
            inputs.push_back({"the profile", file});
        }
    }
    std::vector<Named> outputs;
    for (const auto& [option, path] :
         {std::pair<std::string_view, const std::string&>{"-o", request.output},
          {"--log", request.log},
          {"--trace", request.trace}}) {
        if (!path.empty() && path != "-") {
            outputs.push_back({std::string(option), path});
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Named& output = outputs[i];
        for (const Named& input : inputs) {
            if (SameFile(output.path, input.path)) {
                return output.option + " " + output.path + " would overwrite " + input.option +
                       " " + input.path + "; name another file";
            }
        }
        // Stopping at i compares each pair once: with all three options given, --trace is held
        // against -o, then --log.
        for (size_t j = 0; j < i; ++j) {
            if (SameFile(output.path, outputs[j].path)) {
                return output.option + " " + output.path + " is the same file as " +
                       outputs[j].option + " " + outputs[j].path + "; name another file";
            }
        }
    }
    return {};
}

}  // namespace marovel::cli
