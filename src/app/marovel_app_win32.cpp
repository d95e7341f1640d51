// MarovelApp on Windows: the main window as a native dialog.
#include <windows.h>

#include <commctrl.h>

#include <utility>

#include "app/marovel_app.h"
#include "app/restart_registration_win32.h"
#include "dialog/main_dialog.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "toolkit/win32/dialog_window_win32.h"

namespace marovel {

MarovelApp::MarovelApp(PortListSource ports, std::string initialPort, std::string profile)
    : m_ports(std::move(ports)),
      m_initialPort(std::move(initialPort)),
      m_profile(std::move(profile)),
      // An event the link cannot create is reported in the application box.
      m_link(MakePlatformSerialLink([](std::string_view text) { ShowAppMessageBox(text); })) {}

bool MarovelApp::InitInstance() {
    {
        Win32DialogWindow window(IDD_MAIN_DIALOG);
        MainDialog dlg(window, *m_link, m_ports, m_initialPort);
        dlg.LoadProfileAtStart(m_profile);
        window.RunModal(dlg);  // the end code is not looked at
    }
    // The window is gone, so a reader still handing over bytes returns at
    // once and the link can stop.
    m_link->Close();
    return false;
}

void PrepareApplication() {
    // The window classes of the controls the templates use. Should it fail,
    // creating the window fails and says so.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    RegisterForRestart();
    InstallWin32AppMessageBox();
}

}  // namespace marovel
