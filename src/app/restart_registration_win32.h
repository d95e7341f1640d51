// The window program's registration with the system's restart manager, so
// that Windows starts it again after a crash, a hang or a shutdown for an
// update (it does so only for a program that had run for a minute). No
// restriction flags and an empty command line: the restarted program starts
// afresh, as a user starting it would.
//
// Called once by PrepareApplication(), before the window opens.
#pragma once

namespace marovel {

// Registers the running process. A failure changes nothing the user sees:
// it is written to stderr and the program goes on.
void RegisterForRestart();

}  // namespace marovel
