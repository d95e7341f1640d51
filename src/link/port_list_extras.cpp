/*
 * Wraps a port source in one that appends the caller's extra names at each read.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "link/port_list.h"

namespace marovel {

PortListSource WithExtraPorts(PortListSource system, std::vector<std::string> extras) {
    return
        [system = std::move(system), extras = std::move(extras)](std::vector<std::string>& names) {
            std::vector<std::string> listed;
            const bool read = system && system(listed);
            if (!read && extras.empty()) {
                return false;
            }
            for (const std::string& extra : extras) {
                // Searching listed, which grows here, also drops a name repeated within extras.
                if (std::find(listed.begin(), listed.end(), extra) == listed.end()) {
                    listed.push_back(extra);
                }
            }
            // Assigned only now, so a false return leaves names untouched.
            names = std::move(listed);
            return true;
        };
}

}  // namespace marovel
