/*
 * Registers the process for restart with one system call, prints a failed HRESULT in hex and
 * returns normally either way.
 */
#include "app/restart_registration_win32.h"

#include <windows.h>

#include <cstdio>

namespace marovel {

void RegisterForRestart() {
    const HRESULT result = RegisterApplicationRestart(L"", 0);
    if (FAILED(result)) {
        std::fprintf(stderr, "marovel: cannot register with the restart manager (0x%08lx)\n",
                     static_cast<unsigned long>(result));
    }
}

}  // namespace marovel
