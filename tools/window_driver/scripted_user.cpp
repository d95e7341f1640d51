/*
 * Registers OnModal as the modal observer for the object's lifetime. OnModal sends other dialogs
 * to onWindow; a message box it notes in m_boxes, offers to onBox and, unless that returns false,
 * answers by a timed click.
 */
#include "window_driver/scripted_user.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTimer>

#include "toolkit/qt/qt_application.h"

namespace marovel::test {

ScriptedUser::ScriptedUser() {
    SetModalObserver([this](QDialog& dialog) { OnModal(dialog); });
}

ScriptedUser::~ScriptedUser() {
    SetModalObserver({});
}

std::vector<std::string> ScriptedUser::Texts() const {
    std::vector<std::string> texts;
    for (const SeenBox& box : m_boxes) {
        texts.push_back(box.text);
    }
    return texts;
}

void ScriptedUser::OnModal(QDialog& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    if (box == nullptr) {
        if (onWindow) {
            onWindow(dialog);
        }
        return;
    }
    // A box with a Yes button counts as a question, whatever its text.
    const bool question = BoxButton(*box, QMessageBox::YesRole) != nullptr;
    m_boxes.push_back(SeenBox{box->text().toStdString(), box->windowTitle().toStdString(), question,
                              std::chrono::steady_clock::now()});
    if (onBox && !onBox(*box, m_boxes.back())) {
        return;
    }
    if (QWidget* owner = box->parentWidget()) {
        QObject::connect(box, &QDialog::finished, owner, [owner] { owner->activateWindow(); });
    }
    const QMessageBox::ButtonRole role =
        question ? (answerYes ? QMessageBox::YesRole : QMessageBox::NoRole)
                 : QMessageBox::AcceptRole;
    // A copy, because m_boxes may grow or be emptied before the timer fires, which would
    // invalidate a reference.
    const SeenBox seen = m_boxes.back();
    const auto wait = question ? questionDelay.value_or(delay) : delay;
    // With box as the context object, the click is dropped if the box is destroyed during the
    // wait.
    QTimer::singleShot(wait, Qt::PreciseTimer, box, [this, box, role, seen] {
        if (onAnswer) {
            onAnswer(seen);
        }
        BoxButton(*box, role)->click();
    });
}

}  // namespace marovel::test
