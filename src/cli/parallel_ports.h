// Each port on a thread of its own: the commands that take several --port
// options, and the provisioning station, run one body per port at once, so
// that a hub powering up on one port is served while another still waits.
#pragma once

#include <cstddef>
#include <functional>

#include "cli/console.h"

namespace marovel::cli {

// Runs body(0) .. body(count - 1) in parallel and returns when all have
// ended. Meanwhile, on a terminal, the console's status line is drawn
// afresh every second; otherwise the calling thread just waits. A thread
// that cannot be started runs its body on the calling thread instead.
void RunOnEachPort(size_t count, const std::function<void(size_t)>& body, Console& console);

}  // namespace marovel::cli
