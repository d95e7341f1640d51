// Whether the program can reach a display before it creates the Qt
// application: Qt aborts the process (exit 134) when its platform cannot
// connect, which tells a user nothing. main() asks first and, when there is
// no display, prints one line and ends.
//
// Only the X11 platform ("xcb", Qt's default here) is checked, by opening one
// connection to the X server exactly as Qt would. Other platforms (offscreen
// for the tests, wayland) are left to Qt.
//
// The check's connection stays open until the DisplayCheck is destroyed, which
// main() does after Qt has connected: an X server with no other client (a bare
// Xvfb) resets when its last client leaves, and Qt's connection would then wait
// for the reset.
#pragma once

#include <string>

struct xcb_connection_t;

namespace marovel {

class DisplayCheck {
public:
    // Reads the "-platform" and "-display" options from the command line
    // (before Qt removes them) and the QT_QPA_PLATFORM, DISPLAY and
    // WAYLAND_DISPLAY variables.
    DisplayCheck(int argc, char** argv);
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Empty when the display can be opened or is not checked; otherwise the
    // reason, such as "DISPLAY is not set".
    const std::string& Problem() const { return m_problem; }

private:
    xcb_connection_t* m_connection = nullptr;
    std::string m_problem;
};

}  // namespace marovel
