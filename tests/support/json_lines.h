// Output of the --json and --log kinds: one JSON object a line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "config/choice_json.h"

namespace marovel::test {

inline std::vector<ProfileJson> JsonLines(const std::string& text) {
    std::vector<ProfileJson> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(ProfileJson::parse(line));
    }
    return lines;
}

}  // namespace marovel::test
