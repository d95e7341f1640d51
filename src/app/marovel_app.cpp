#include "app/marovel_app.h"

#include <QApplication>
#include <utility>

#include "dialog/main_dialog.h"
#include "link/port_monitor.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "res/version.h"
#include "toolkit/qt/qt_dialog_window.h"

namespace marovel {

MarovelApp::MarovelApp(PortListSource ports, std::string initialPort, std::string profile)
    : m_ports(std::move(ports)),
      m_initialPort(std::move(initialPort)),
      m_profile(std::move(profile)),
      // An event the link cannot create is reported in the application box.
      m_link(MakePlatformSerialLink([](std::string_view text) { ShowAppMessageBox(text); })) {}

bool MarovelApp::InitInstance() {
    {
        // Created first, so that it outlives the window that watches it.
        PortMonitor ports;
        QtDialogWindow window(IDD_MAIN_DIALOG);
        MainDialog dlg(window, *m_link, m_ports, m_initialPort);
        dlg.LoadProfileAtStart(m_profile);
        window.WatchPorts(ports);
        window.RunModal(dlg);  // the end code is not looked at
    }
    // The window is gone and its channel closed, so a reader still handing
    // over bytes returns at once and the link can stop.
    m_link->Close();
    return false;
}

void PrepareApplication() {
    QApplication::setApplicationName(QString::fromUtf8(
        kApplicationTitle.data(), static_cast<qsizetype>(kApplicationTitle.size())));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // No display name: Qt would append it to every window and box title.
    PrepareQtApplication();
}

}  // namespace marovel
