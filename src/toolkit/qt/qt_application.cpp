#include "toolkit/qt/qt_application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QImageReader>
#include <QPixmap>
#include <QPushButton>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "res/resource_ids.h"
#include "res/ui_texts.h"
#include "toolkit/qt/font_names.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_toolkit.h"

// The icons are compiled into the Qt window's library; its resource
// initialiser must be called by name, from the global namespace.
static void InitMarovelResources() {
    Q_INIT_RESOURCE(marovel);
}

namespace marovel {
namespace {

constexpr const char* kPreferredDialogFamily = "WenQuanYi Micro Hei";

// Buttons of the message boxes, as a Simplified Chinese system labels them
// (in English, as an English one does).
constexpr const char* kOkText = "确定";
constexpr const char* kYesText = "是(&Y)";
constexpr const char* kNoText = "否(&N)";

ModalObserver g_modalObserver;
QWidget* g_applicationWindow = nullptr;

void ShowAppMessageBox(std::string_view text, void* /*context*/) {
    if (qApp == nullptr || QThread::currentThread() != qApp->thread()) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kApplicationTitle.size()),
                     kApplicationTitle.data(), static_cast<int>(text.size()), text.data());
        return;
    }
    QWidget* owner = QApplication::activeModalWidget();
    RunMessageBox(owner != nullptr ? owner : g_applicationWindow, DialogFont(9), text,
                  kApplicationTitle, MB_OK, QMessageBox::Warning);
}

}  // namespace

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void SetModalObserver(ModalObserver observer) {
    g_modalObserver = std::move(observer);
}

void AnnounceOnceLooping(QDialog& dialog) {
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.activateWindow();
        const ModalObserver observer = g_modalObserver;
        if (observer) {
            observer(dialog);
        }
    });
}

int ExecModal(QDialog& dialog) {
    AnnounceOnceLooping(dialog);
    return dialog.exec();
}

int RunMessageBox(QWidget* owner, const QFont& font, std::string_view text, std::string_view title,
                  unsigned type, QMessageBox::Icon icon) {
    QMessageBox box(owner);
    box.setFont(font);
    box.setWindowTitle(ToQString(UiText(title)));
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(UiTextLines(text)));
    box.setIcon(icon);
    QPushButton* yes = nullptr;
    if (type == MB_YESNO) {
        yes = box.addButton(ToQString(UiText(kYesText)), QMessageBox::YesRole);
        box.addButton(ToQString(UiText(kNoText)), QMessageBox::NoRole);  // also Esc
        box.setDefaultButton(yes);
    } else {
        box.setDefaultButton(box.addButton(ToQString(UiText(kOkText)), QMessageBox::AcceptRole));
    }
    ExecModal(box);
    if (type == MB_YESNO) {
        return box.clickedButton() == yes ? IDYES : IDNO;
    }
    return IDOK;
}

void SetApplicationWindow(QWidget* window) {
    g_applicationWindow = window;
}

QWidget* ApplicationWindow() {
    return g_applicationWindow;
}

QFont DialogFont(int pointSize) {
    QFont font(QString::fromLatin1(kPreferredDialogFamily));
    font.setPointSize(pointSize);
    // Qt reports the font by the name of the user's locale (文泉驿微米黑
    // under zh_CN.UTF-8), which is one of its names all the same.
    static const std::vector<std::string> names = InstalledFamilyNames(kPreferredDialogFamily);
    const std::string resolved = QFontInfo(font).family().toStdString();
    if (std::find(names.begin(), names.end(), resolved) != names.end()) {
        return font;
    }
    static std::once_flag warned;
    std::call_once(warned, [] {
        std::fprintf(stderr,
                     "marovel: font \"%s\" is not installed; Chinese texts need a CJK font "
                     "(Debian: fonts-wqy-microhei)\n",
                     kPreferredDialogFamily);
    });
    QFont fallback;
    fallback.setPointSize(pointSize);
    return fallback;
}

QIcon ApplicationIcon() {
    static std::once_flag resources;
    std::call_once(resources, [] { InitMarovelResources(); });
    QIcon icon;
    // Up to 64 px only: the X11 platform decodes every size of a window's
    // icon and hands all of them to the server at start-up, and the 128 and
    // 256 px images alone made the window show about 15 % later and the
    // process 1.5 MiB larger. No window draws them; desktops take the large
    // sizes from the installed hicolor icons.
    for (int size : {16, 24, 32, 48, 64}) {
        // Read as PNG without format detection: detecting the format of the
        // first image loads every image format plugin (GIF, ICO, JPEG) first.
        QImageReader reader(QStringLiteral(":/icons/marovel-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

QAbstractButton* BoxButton(QMessageBox& box, QMessageBox::ButtonRole role) {
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == role) {
            return button;
        }
    }
    return nullptr;
}

void InstallQtAppMessageBox() {
    SetAppMessageBoxHandler(&ShowAppMessageBox, nullptr);
}

void PrepareQtApplication() {
    // The windows end through their own modal loops; no window closing
    // should end the application's loops behind them.
    QApplication::setQuitOnLastWindowClosed(false);
    // The controls sit at fixed positions measured against Fusion's sizes
    // (a closed list must fit between rows 14 dialog units apart); a desktop
    // style with taller controls would make them overlap.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    QApplication::setWindowIcon(ApplicationIcon());
    InstallQtAppMessageBox();
}

}  // namespace marovel
