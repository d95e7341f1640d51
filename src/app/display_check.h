// Whether the program can reach a display before it creates the Qt
// application: Qt aborts the process (exit 134) when its platform cannot
// connect, which tells a user nothing. main() asks first and, when there is
// no display, prints one line and ends.
//
// Only the X11 platform ("xcb", Qt's default here) is checked, by opening and
// closing one connection to the X server exactly as Qt would. Other platforms
// (offscreen for the tests, wayland) are left to Qt.
#pragma once

#include <string>

namespace marovel {

// Empty when the display can be opened or is not checked; otherwise the
// reason, such as "DISPLAY is not set". Reads the "-platform" and "-display"
// options from the command line (before Qt removes them) and the
// QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY variables.
std::string FindDisplayProblem(int argc, char** argv);

}  // namespace marovel
