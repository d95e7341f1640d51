#include "cli/interrupt_watch.h"

#include <cstdlib>

namespace marovel::cli {

void InterruptWatch::Interrupt(int exitCode) {
    int none = 0;
    if (!m_exitCode.compare_exchange_strong(none, exitCode)) {
        std::_Exit(exitCode);  // the second signal: at once
    }
    m_stop.request_stop();
}

}  // namespace marovel::cli
