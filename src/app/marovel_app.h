// CMarovelApp: the application object.
//
// main() creates the Qt application, prepares it (PrepareApplication) and
// calls InitInstance() once. InitInstance runs the main window modally; when
// the window has ended and is destroyed, a serial link that is still open is
// closed, and InitInstance returns false: there is no application loop after
// the window, and the program ends.
//
// The port list comes from the system unless the caller passes another
// source (a demonstration with simulated ports).
#pragma once

#include "link/port_list.h"

namespace marovel {

class CMarovelApp {
public:
    explicit CMarovelApp(PortListSource ports = SystemPortListSource());

    // Runs the main window until it ends; always returns false.
    bool InitInstance();

private:
    PortListSource m_ports;
};

// Application-wide settings of the running program: its name and version,
// then PrepareQtApplication() (style, icon, application message box).
// Called once, after the Qt application exists.
void PrepareApplication();

}  // namespace marovel
