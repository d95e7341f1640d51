// What every Qt window and box of the program shares, process-wide: the
// dialog font, the application icon, the loop every window and box of the
// program runs in (with an observer that tests and tools use to watch and
// answer them), the message boxes, and the set-up of the Qt application.
#pragma once

#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string_view>

class QAbstractButton;
class QDialog;
class QWidget;

namespace marovel {

QString ToQString(std::string_view text);

// The dialog font: WenQuanYi Micro Hei when it is installed (under whichever
// of its names Qt reports it), otherwise the default family, at pointSize
// points.
QFont DialogFont(int pointSize);

// The icon IDR_MAINFRAME in the sizes that windows show (16 to 64 px).
QIcon ApplicationIcon();

// Called on the window thread each time a window or box of the program has
// been shown and its loop runs, with that dialog (a QMessageBox for boxes).
// It may inspect the dialog, grab a picture of it, press one of its buttons
// or run a nested wait. An empty observer removes it.
using ModalObserver = std::function<void(QDialog& dialog)>;
void SetModalObserver(ModalObserver observer);

// Once dialog is shown and its loop runs, makes it the active window, as a
// new window is on Windows (without a window manager nothing else would give
// it the keyboard), and shows it to the observer.
void AnnounceOnceLooping(QDialog& dialog);
// Runs dialog's modal loop, announced so; returns its end code.
int ExecModal(QDialog& dialog);

// A modal message box owned by owner with the program's own button texts:
// type MB_OK (an OK button) or MB_YESNO; returns IDOK, IDYES or IDNO (also
// for Esc on a question).
int RunMessageBox(QWidget* owner, const QFont& font, std::string_view text, std::string_view title,
                  unsigned type, QMessageBox::Icon icon);

// The button of a box shown by RunMessageBox() that has this role: AcceptRole
// (OK), YesRole or NoRole; nullptr when the box has none. The buttons carry
// the program's own texts, so observers that answer boxes (tests, the demo)
// find them by role.
QAbstractButton* BoxButton(QMessageBox& box, QMessageBox::ButtonRole role);

// The application window while it is open (nullptr otherwise): the owner of
// application message boxes asked for when no box or dialog is open.
void SetApplicationWindow(QWidget* window);
QWidget* ApplicationWindow();

// Makes ShowAppMessageBox show a Qt box: OK button, warning icon, titled with the
// application title. Boxes asked for from a thread other than the window
// thread go to stderr instead.
void InstallQtAppMessageBox();

// What every Qt application that shows these windows sets once after the
// QApplication exists: the Fusion style that the fixed layout is measured
// in, no automatic quit when a window closes, the application icon and the
// application message box.
void PrepareQtApplication();

}  // namespace marovel
