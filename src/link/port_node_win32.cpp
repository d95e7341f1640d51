// DOS device names are case-insensitive, and the device namespace prefix
// names the same device.
#include <string_view>

#include "link/port_node.h"

namespace marovel {

std::string PortNode(const std::string& path) {
    std::string_view name = path;
    for (const std::string_view prefix : {"\\\\.\\", "\\\\?\\"}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    std::string node(name);
    for (char& c : node) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return node;
}

}  // namespace marovel
