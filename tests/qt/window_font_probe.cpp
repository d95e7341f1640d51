// window_font_probe: the window program's start-up as main() runs it
// (PrepareApplication, then MarovelApp::InitInstance running the real main
// window), made to tell which font the window got. Once the main window
// shows, it prints three lines on stdout and closes the window:
//
//   asked: FAMILY   the family the window's font names
//   got: FAMILY     the family Qt resolved it to, as QFontInfo reports it
//   file: FAMILY    the family the font file in use calls itself
//
// What the program itself says goes to stderr as ever. The port list is
// empty: nothing is opened. Run by window_font_test under each locale.
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QRawFont>
#include <cstdio>
#include <string>
#include <vector>

#include "app/marovel_app.h"
#include "toolkit/qt/qt_dialog_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    marovel::PrepareApplication();
    bool shown = false;
    marovel::QtDialogWindow::SetModalObserver([&shown](QDialog& dialog) {
        if (shown) {
            return;  // a box: the main window has been seen
        }
        shown = true;
        const QFont font = dialog.font();
        std::printf("asked: %s\ngot: %s\nfile: %s\n", font.family().toUtf8().constData(),
                    QFontInfo(font).family().toUtf8().constData(),
                    QRawFont::fromFont(font).familyName().toUtf8().constData());
        std::fflush(stdout);
        dialog.done(QDialog::Rejected);
    });
    marovel::MarovelApp app([](std::vector<std::string>& names) {
        names.clear();
        return true;
    });
    app.InitInstance();
    marovel::QtDialogWindow::SetModalObserver({});
    return shown ? 0 : 3;
}
