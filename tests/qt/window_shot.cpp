// window_shot: saves a picture of the main window, or of the About box over
// it, as the window system shows them. For the documentation:
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/qt/window_shot docs/main-window.png
//   xvfb-run -a ... window_shot about.png --about
//   xvfb-run -a ... window_shot docs/main-window-en.png --lang en
//   xvfb-run -a ... window_shot docs/port-list.png --port-list
//
// The main window runs the real MainDialog with made-up ports (two USB
// adapters and an on-board port); nothing is opened or sent. --port-list
// shows the port list dropped down over the window.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "res/ui_language.h"
#include "toolkit/qt/qt_dialog_window.h"

namespace {

// Runs the event loop until the widget is on screen and painted, or 5 s.
bool WaitUntilShown(QWidget& widget) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (widget.windowHandle() != nullptr && widget.windowHandle()->isExposed()) {
            // One more round so the first paint has reached the screen.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            return true;
        }
    }
    return false;
}

// The window's pixels as the screen has them; off screen, as Qt renders it.
QPixmap Picture(QWidget& widget) {
    if (QScreen* screen = widget.screen();
        screen != nullptr && QGuiApplication::platformName() == "xcb") {
        const QPixmap shot = screen->grabWindow(widget.winId());
        if (!shot.isNull()) {
            return shot;
        }
    }
    return widget.grab();
}

// The window with its open port list, which is a window of its own.
QPixmap PictureWithList(QWidget& window, QWidget& list) {
    QScreen* screen = window.screen();
    if (screen == nullptr || QGuiApplication::platformName() != "xcb") {
        return {};
    }
    const QRect area = window.frameGeometry().united(list.frameGeometry());
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// What the system would tell about the made-up ports.
marovel::PortDetails MadeUpDetails(const std::string& path) {
    marovel::PortDetails details;
    details.path = path;
    if (path == "/dev/ttyUSB0") {
        details.driver = "ftdi_sio";
        details.vendorId = "0403";
        details.productId = "6001";
        details.serial = "A50285BI";
        details.product = "FT232R USB UART";
        details.model = details.product;
        details.manufacturer = "FTDI";
    } else if (path == "/dev/ttyUSB1") {
        details.driver = "cp210x";
        details.vendorId = "10c4";
        details.productId = "ea60";
        details.serial = "0001";
        details.product = "CP2102 USB to UART Bridge Controller";
        details.model = details.product;
        details.manufacturer = "Silicon Labs";
    } else {
        details.driver = "serial8250";
    }
    return details;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: window_shot OUTPUT.png [--about | --port-list] [--lang zh|en]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    bool about = false;
    bool portList = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--about") == 0) {
            about = true;
        } else if (std::strcmp(argv[i], "--port-list") == 0) {
            portList = true;
        } else if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc &&
                   marovel::ParseUiLanguage(argv[i + 1])) {
            marovel::SetUiLanguage(*marovel::ParseUiLanguage(argv[++i]));
        } else {
            std::fprintf(stderr, "window_shot: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    QApplication::setApplicationName(QStringLiteral("marovel"));
    marovel::PrepareQtApplication();

    marovel::QtDialogWindow window(marovel::IDD_MAIN_DIALOG);
    const std::unique_ptr<marovel::SerialLink> link = marovel::MakePlatformSerialLink();
    marovel::MainDialog dlg(window, *link, [](std::vector<std::string>& names) {
        names = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"};
        return true;
    });
    dlg.DescribePortsWith(&MadeUpDetails);
    if (!window.Open(dlg) || !WaitUntilShown(*window.Dialog())) {
        std::fprintf(stderr, "window_shot: the main window did not show\n");
        return 1;
    }

    bool saved = false;
    if (about) {
        marovel::QtDialogWindow::SetModalObserver([&](QDialog& box) {
            saved = WaitUntilShown(box) && Picture(box).save(output);
            box.reject();
        });
        dlg.OnSysCommand(marovel::IDM_ABOUTBOX, 0);
    } else if (portList) {
        auto* list = static_cast<QComboBox*>(window.Control(marovel::IDC_PORT));
        list->showPopup();
        QWidget* rows = list->view()->window();
        saved = WaitUntilShown(*rows) && PictureWithList(*window.Dialog(), *rows).save(output);
        list->hidePopup();
    } else {
        saved = Picture(*window.Dialog()).save(output);
    }
    if (!saved) {
        std::fprintf(stderr, "window_shot: cannot save %s\n", argv[1]);
        return 1;
    }
    window.EndDialog(marovel::IDOK);
    return 0;
}
