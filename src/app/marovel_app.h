// MarovelApp: the application object.
//
// main() creates the Qt application, prepares it (PrepareApplication) and
// calls InitInstance() once. The application owns the program's serial
// link, which the main window's exchanges use. InitInstance runs the main
// window modally, watching the system's port monitor (Windows tells the
// window itself) so that the window's port list follows adapters plugged in
// and pulled out; when the window has ended and is destroyed, the link is
// closed if it is still open, and InitInstance returns false: there is no
// application loop after the window, and the program ends.
//
// The port list comes from the system unless the caller passes another
// source (ports named on the command line, simulated ports); initialPort,
// when listed, is selected as the window opens; profile, when given, is
// loaded into the form as the window opens.
#pragma once

#include <memory>
#include <string>

#include "link/port_list.h"
#include "link/serial_link.h"

namespace marovel {

class MarovelApp {
public:
    explicit MarovelApp(PortListSource ports = SystemPortListSource(), std::string initialPort = {},
                        std::string profile = {});

    // Runs the main window until it ends; always returns false.
    bool InitInstance();

    // The program's serial link; it reports in the application message box.
    const SerialLink& Link() const { return *m_link; }

private:
    PortListSource m_ports;
    std::string m_initialPort;
    std::string m_profile;
    const std::unique_ptr<SerialLink> m_link;
};

// Application-wide settings of the running program: its name and version,
// then PrepareQtApplication() (style, icon, application message box).
// Called once, after the Qt application exists.
void PrepareApplication();

}  // namespace marovel
