#include "cli/interrupt_watch.h"

#include <cstdlib>

#include "cli/exit_codes.h"

namespace marovel::cli {

void InterruptWatch::Interrupt() {
    if (m_interrupted.exchange(true)) {
        std::_Exit(kExitInterrupted);  // the second Ctrl-C: at once
    }
    m_stop.request_stop();
}

}  // namespace marovel::cli
