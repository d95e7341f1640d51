/*
 * Resolves a port's name to its canonical path through realpath.
 */
#include <stdlib.h>

#include <memory>

#include "link/port_node.h"

namespace marovel {

std::string PortNode(const std::string& path) {
    // Given a null buffer, realpath mallocs its result, hence free.
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    return resolved ? std::string(resolved.get()) : path;
}

}  // namespace marovel
