#include "toolkit/qt/qt_dialog_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "res/resource_ids.h"
#include "res/ui_texts.h"
#include "toolkit/qt/qt_application.h"
#include "toolkit/qt/qt_controls.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_rx_sink.h"

namespace marovel {
namespace {

// System commands that the toolkit's default handling knows.
constexpr unsigned kScMinimize = 0xF020;
constexpr unsigned kScMaximize = 0xF030;
constexpr unsigned kScClose = 0xF060;
constexpr unsigned kScRestore = 0xF120;

// Windows never runs a timer faster than this; Qt would run a 0 ms timer
// every time the loop is idle.
constexpr unsigned kMinimumTimerPeriodMs = 10;

// What the user may type or paste into a field: the Windows edit control's
// default limit. Without one, a pasted megabyte of text stays in the field
// and Qt lays it out again at every blink of the caret.
constexpr int kEditTextLimit = 32767;

// A closed drop-down list as Windows draws it: a selection field one font
// height plus 2 px high, and 6 px of edges around it.
constexpr int kClosedListExtraHeight = 8;

bool IsInteractive(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::DropDownList:
        case ControlKind::Edit:
        case ControlKind::CheckBox:
            return true;
        case ControlKind::Label:
        case ControlKind::GroupBox:
        case ControlKind::Icon:
            return false;
    }
    return false;
}

}  // namespace

// The dialog widget routes the events that the template's window reacts to
// back into its QtDialogWindow.
class QtDialogWindow::DialogWidget final : public QDialog {
public:
    DialogWidget(QtDialogWindow& window, QWidget* owner, Qt::WindowFlags flags)
        : QDialog(owner, flags), m_window(window) {}

    void BasePaint(QPaintEvent* event) { QDialog::paintEvent(event); }

    // The loop of an application window ends when the window hides, as
    // exec() ends a modal one.
    void SetLoop(QEventLoop* loop) { m_loop = loop; }
    void setVisible(bool visible) override {
        QDialog::setVisible(visible);
        if (!visible && m_loop != nullptr) {
            m_loop->exit();
        }
    }

    // Qt's own paths to OK and Cancel (Esc, the close handling) send the
    // command, as the Windows dialog manager does; the default ends the window.
    void accept() override { m_window.Command(IDOK, ControlNotification::kClicked); }
    void reject() override { m_window.Command(IDCANCEL, ControlNotification::kClicked); }

protected:
    void paintEvent(QPaintEvent* event) override { m_window.OnPaintEvent(event); }

    void keyPressEvent(QKeyEvent* event) override {
        // The push button the user was on is disabled; the default button is
        // not what that Enter meant.
        if (m_window.FocusParked() &&
            (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
            OpenMenuFromKeyboard();
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);  // Esc still ends the window
    }

    // Shift+F10 does what the Menu key does: the window system turns that key
    // into a keyboard context-menu request for the focused control, at its
    // middle; a control without a menu of its own hands it to the window.
    void OpenMenuFromKeyboard() {
        QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint pos = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &request);
    }

    void timerEvent(QTimerEvent* event) override {
        if (!m_window.OnTimerEvent(event->timerId())) {
            QDialog::timerEvent(event);
        }
    }

    // The close button and Alt+F4 arrive as the system's close command; the
    // window hides only when it ends.
    void closeEvent(QCloseEvent* event) override {
        if (!isVisible() || m_window.m_ended) {
            event->accept();
            return;
        }
        event->ignore();
        m_window.SysCommand(kScClose, 0);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        if (m_window.m_systemMenu->isEmpty()) {
            event->ignore();
            return;
        }
        m_window.ShowSystemMenu(event->globalPos());
    }

    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        m_window.OnShown();
    }

private:
    QtDialogWindow& m_window;
    QEventLoop* m_loop = nullptr;
};

QtDialogWindow::QtDialogWindow(int templateId, QWidget* owner)
    : m_template(FindDialogTemplate(templateId)),
      m_appWindow(owner == nullptr && m_template != nullptr && m_template->appWindow) {
    // An application window is a normal top-level window with a taskbar
    // button; a dialog type would make the window system treat it as a
    // transient box of some other window.
    Qt::WindowFlags flags = (m_appWindow ? Qt::Window : Qt::Dialog) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    m_dialog = std::make_unique<DialogWidget>(*this, owner, flags);
    m_systemMenu = new QMenu(m_dialog.get());

    m_wakeTarget = std::make_unique<QObject>();
    QObject* wakeTarget = m_wakeTarget.get();
    m_channel = std::make_shared<CrossThreadChannel>(
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            const auto bytes = HubBytesOf(message, wParam, lParam);
            if (bytes && m_sink != nullptr) {
                m_sink->OnHubBytes(*bytes);
            }
            return 0;
        },
        [this, wakeTarget] {
            // Runs under the channel's lock, so Close() in the destructor
            // cannot complete, nor wakeTarget go, while this posts.
            const bool posted = QMetaObject::invokeMethod(
                wakeTarget, [this] { m_channel->Drain(); }, Qt::QueuedConnection);
            if (!posted) {
                std::fputs("marovel: cannot wake the window thread\n", stderr);
            }
        });

    if (m_template != nullptr) {
        BuildControls();
    }
}

QtDialogWindow::~QtDialogWindow() {
    if (ApplicationWindow() == m_dialog.get()) {
        SetApplicationWindow(nullptr);
    }
    m_portWatch.reset();
    m_channel->Close();
    m_wakeTarget.reset();
    for (const auto& [id, qtTimerId] : m_timers) {
        m_dialog->killTimer(qtTimerId);
    }
    m_timers.clear();
    m_dialog.reset();
}

void QtDialogWindow::BuildControls() {
    m_dialog->setWindowTitle(ToQString(m_template->caption));
    m_dialog->setFont(DialogFont(m_template->fontPointSize));
    m_systemMenu->setFont(m_dialog->font());

    const QFontMetrics metrics(m_dialog->font());
    int letters = 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        letters += metrics.horizontalAdvance(QChar(c));
        letters += metrics.horizontalAdvance(QChar(c - 'A' + 'a'));
    }
    m_base = DialogBaseUnits{AverageLetterWidth(letters), metrics.height()};

    const QSize client(DialogUnitsToPixelsX(m_template->cx, m_base),
                       DialogUnitsToPixelsY(m_template->cy, m_base));
    if (m_template->resizable) {
        m_dialog->resize(client);
    } else {
        m_dialog->setFixedSize(client);
    }

    QWidget* previousTabStop = nullptr;
    for (const ControlTemplate& control : m_template->controls) {
        QWidget* widget = BuildControl(control);
        m_controls.push_back(widget);
        if (control.id != IDC_STATIC) {
            m_controlsById.emplace(control.id, widget);
        }
        if ((control.style & kStyleTabStop) != 0) {
            if (previousTabStop != nullptr) {
                QWidget::setTabOrder(previousTabStop, widget);
            }
            previousTabStop = widget;
        }
    }
}

QWidget* QtDialogWindow::BuildControl(const ControlTemplate& control) {
    QDialog* const parent = m_dialog.get();
    const int id = control.id;
    const QString text = ToQString(control.text);
    QRect area(DialogUnitsToPixelsX(control.x, m_base), DialogUnitsToPixelsY(control.y, m_base),
               DialogUnitsToPixelsX(control.cx, m_base), DialogUnitsToPixelsY(control.cy, m_base));
    QWidget* widget = nullptr;

    switch (control.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // Enter presses the button with the focus, else the default one.
            button->setAutoDefault(true);
            button->setDefault((control.style & kStyleDefault) != 0);
            QObject::connect(button, &QPushButton::clicked, parent,
                             [this, id] { Command(id, ControlNotification::kClicked); });
            widget = button;
            break;
        }
        case ControlKind::DropDownList: {
            auto* list = new DropDownList(
                parent, [this, id] { Command(id, ControlNotification::kDroppedDown); });
            list->setEditable(false);
            // The template's height includes the dropped-down list; closed,
            // the list has the native height for the font, which keeps the
            // lists of rows 14 dialog units apart clear of each other.
            const int fontHeight = QFontMetrics(parent->font()).height();
            const int closedHeight = std::min(fontHeight + kClosedListExtraHeight, area.height());
            const int rowHeight = fontHeight + 2;
            list->setMaxVisibleItems(std::max(1, (area.height() - closedHeight) / rowHeight));
            area.setHeight(closedHeight);
            widget = list;
            break;
        }
        case ControlKind::Edit: {
            QLineEdit* field = (control.style & kStyleDigitsOnly) != 0 ? new DigitsField(parent)
                                                                       : new QLineEdit(parent);
            field->setFrame((control.style & kStyleBorder) != 0);
            field->setMaxLength(kEditTextLimit);
            field->setText(text);
            widget = field;
            break;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case ControlKind::GroupBox:
            widget = new QGroupBox(text, parent);
            break;
        case ControlKind::CheckBox: {
            QCheckBox* box = (control.style & kStyleTextLeft) != 0
                                 ? new LeftTextCheckBox(text, parent)
                                 : new QCheckBox(text, parent);
            const bool autoCheck = (control.style & kStyleAutoCheck) != 0;
            QObject::connect(box, &QCheckBox::clicked, parent, [this, id, box, autoCheck] {
                if (!autoCheck) {
                    box->setChecked(!box->isChecked());  // only the program changes it
                }
                Command(id, ControlNotification::kClicked);
            });
            widget = box;
            break;
        }
        case ControlKind::Icon: {
            auto* label = new QLabel(parent);
            IconHandle icon = LoadIconResource(control.iconId);
            if (icon != nullptr) {
                const int size = SystemIconSize();
                label->setPixmap(static_cast<const QIcon*>(icon)->pixmap(
                    QSize(size, size), parent->devicePixelRatioF()));
                area.setSize(QSize(size, size));  // the icon's own size
            }
            widget = label;
            break;
        }
    }

    widget->setGeometry(area);
    // Five lists share each label text, so a screen reader is told which port
    // and field a control sets.
    if (const std::string name = AccessibleControlName(m_template->id, id); !name.empty()) {
        widget->setAccessibleName(ToQString(name));
    }
    if ((control.style & kStyleTabStop) != 0) {
        widget->setFocusPolicy(Qt::StrongFocus);
    } else {
        widget->setFocusPolicy(IsInteractive(control.kind) ? Qt::ClickFocus : Qt::NoFocus);
    }
    if ((control.style & kStyleDisabled) != 0) {
        widget->setEnabled(false);
    }
    return widget;
}

bool QtDialogWindow::Create(WindowEventSink& sink) {
    if (m_template == nullptr) {
        return false;
    }
    m_sink = &sink;
    m_created = true;
    if (m_appWindow) {
        SetApplicationWindow(m_dialog.get());
    }
    if (sink.OnInitDialog()) {
        for (size_t i = 0; i < m_controls.size(); ++i) {
            if ((m_template->controls[i].style & kStyleTabStop) != 0 &&
                m_controls[i]->isEnabled()) {
                m_initialFocus = m_controls[i];
                break;
            }
        }
    }
    return true;
}

int QtDialogWindow::RunModal(WindowEventSink& sink) {
    if (!Create(sink)) {
        return -1;
    }
    if (!m_ended) {  // OnInitDialog may already have ended it
        const int code = m_appWindow ? RunWindowLoop() : ExecModal(*m_dialog);
        OnEnded(code);  // the loop ended some other way than EndDialog
    }
    return m_endCode;
}

// exec() without its modality: a modal window is one that the window system
// shows as a box in front of another.
int QtDialogWindow::RunWindowLoop() {
    QEventLoop loop;
    m_dialog->setResult(0);
    m_dialog->SetLoop(&loop);
    AnnounceOnceLooping(*m_dialog);
    m_dialog->show();
    if (m_dialog->isVisible()) {
        loop.exec();
    }
    m_dialog->SetLoop(nullptr);
    return m_dialog->result();
}

bool QtDialogWindow::Open(WindowEventSink& sink) {
    if (!Create(sink)) {
        return false;
    }
    if (!m_ended) {
        m_dialog->show();
    }
    return true;
}

bool QtDialogWindow::IsOpen() const {
    return m_created && !m_ended;
}

QDialog* QtDialogWindow::Dialog() const {
    return m_dialog.get();
}

QWidget* QtDialogWindow::Control(int id) const {
    const auto found = m_controlsById.find(id);
    return found == m_controlsById.end() ? nullptr : found->second;
}

QWidget* QtDialogWindow::ControlAt(size_t templateIndex) const {
    return templateIndex < m_controls.size() ? m_controls[templateIndex] : nullptr;
}

void QtDialogWindow::Command(int id, ControlNotification code) {
    if (m_sink != nullptr && m_sink->OnCommand(id, code)) {
        return;
    }
    if (code == ControlNotification::kClicked && (id == IDOK || id == IDCANCEL)) {
        EndDialog(id);
    }
}

void QtDialogWindow::SysCommand(unsigned commandId, intptr_t position) {
    if (m_sink != nullptr && m_sink->OnSysCommand(commandId, position)) {
        return;
    }
    DefaultSysCommand(commandId, position);
}

void QtDialogWindow::EndDialog(int code) {
    if (m_ended) {
        return;
    }
    // done() hides the window, ends its modal loop and reports finished().
    m_dialog->done(code);
    OnEnded(code);
}

void QtDialogWindow::OnEnded(int code) {
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_endCode = code;
    if (ApplicationWindow() == m_dialog.get()) {
        SetApplicationWindow(nullptr);
    }
    for (const auto& [id, qtTimerId] : m_timers) {
        m_dialog->killTimer(qtTimerId);
    }
    m_timers.clear();
    m_portWatch.reset();
    m_channel->Close();
}

void QtDialogWindow::NotifyPortsChanged() {
    if (m_sink != nullptr && IsOpen()) {
        m_sink->OnPortsChanged();
    }
}

void QtDialogWindow::WatchPorts(PortMonitor& monitor) {
    m_portWatch.reset();
    const int fd = monitor.Fd();
    if (fd < 0 || m_ended) {
        return;  // nothing to hear: the list is still read as it drops down
    }
    m_portWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_portWatch.get(), &QSocketNotifier::activated, m_dialog.get(),
                     [this, &monitor] {
                         // All that waits is read at once: an adapter with
                         // several ports is one re-read of the list.
                         if (!monitor.Drain().empty()) {
                             NotifyPortsChanged();
                         }
                     });
}

void QtDialogWindow::OnShown() {
    if (m_initialFocus != nullptr) {
        m_initialFocus->setFocus(Qt::TabFocusReason);
        m_initialFocus = nullptr;
    }
}

// --- Lists ----------------------------------------------------------------

void QtDialogWindow::ResetContent(int id) {
    if (auto* list = qobject_cast<QComboBox*>(Control(id))) {
        list->clear();
    }
}

int QtDialogWindow::AddString(int id, std::string_view text) {
    return AddLabelledString(id, text, text, text);
}

int QtDialogWindow::AddLabelledString(int id, std::string_view text, std::string_view closedLabel,
                                      std::string_view rowLabel) {
    auto* list = qobject_cast<QComboBox*>(Control(id));
    if (list == nullptr) {
        return -1;
    }
    const bool selected = list->currentIndex() >= 0;
    if (text == rowLabel && text == closedLabel) {
        list->addItem(ToQString(text));
    } else {
        const int index = list->count();
        list->addItem(ToQString(rowLabel));
        list->setItemData(index, ToQString(text), kItemTextRole);
        list->setItemData(index, ToQString(closedLabel), kClosedLabelRole);
    }
    if (!selected) {
        // Qt selects the first item put into an empty list; appending never
        // selects anything here, so a list emptied by its drop-down and
        // closed without a pick names no port.
        list->setCurrentIndex(-1);
    }
    return list->count() - 1;
}

int QtDialogWindow::SetCurSel(int id, int index) {
    auto* list = qobject_cast<QComboBox*>(Control(id));
    if (list == nullptr) {
        return -1;
    }
    if (index < 0 || index >= list->count()) {
        list->setCurrentIndex(-1);
        return -1;
    }
    list->setCurrentIndex(index);
    return index;
}

int QtDialogWindow::GetCurSel(int id) const {
    const auto* list = qobject_cast<const QComboBox*>(Control(id));
    return list == nullptr ? -1 : list->currentIndex();
}

int QtDialogWindow::GetCount(int id) const {
    const auto* list = qobject_cast<const QComboBox*>(Control(id));
    return list == nullptr ? 0 : list->count();
}

std::string QtDialogWindow::GetLBText(int id, int index) const {
    const auto* list = qobject_cast<const QComboBox*>(Control(id));
    if (list == nullptr || index < 0 || index >= list->count()) {
        return {};
    }
    const QVariant text = list->itemData(index, kItemTextRole);
    return (text.isValid() ? text.toString() : list->itemText(index)).toStdString();
}

// --- Texts, check box, enabling -------------------------------------------

void QtDialogWindow::SetItemText(int id, std::string_view text) {
    QWidget* widget = Control(id);
    const QString value = ToQString(text);
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        // The limit holds back the user only: the program's own text is
        // shown whole, as a Windows edit control shows any text it is given.
        const int limit = static_cast<int>(std::max<qsizetype>(kEditTextLimit, value.size()));
        if (limit > field->maxLength()) {
            field->setMaxLength(limit);
            field->setText(value);
        } else {
            field->setText(value);
            if (limit != field->maxLength()) {
                field->setMaxLength(limit);  // cuts nothing: the text fits
            }
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(value);
    }
}

std::string QtDialogWindow::GetItemText(int id) const {
    const QWidget* widget = Control(id);
    if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        return field->text().toStdString();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text().toStdString();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text().toStdString();
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        return group->title().toStdString();
    }
    if (const auto* list = qobject_cast<const QComboBox*>(widget)) {
        return GetLBText(id, list->currentIndex());
    }
    return {};
}

int QtDialogWindow::GetCheck(int id) const {
    const auto* box = qobject_cast<const QCheckBox*>(Control(id));
    return box != nullptr && box->isChecked() ? 1 : 0;
}

void QtDialogWindow::SetCheck(int id, int state) {
    if (auto* box = qobject_cast<QCheckBox*>(Control(id))) {
        box->setChecked(state != 0);  // no BN_CLICKED: only the user's click notifies
    }
}

void QtDialogWindow::EnableWindow(int id, bool enable) {
    QWidget* widget = Control(id);
    if (widget == nullptr) {
        return;
    }
    if (!enable) {
        if (widget == m_dialog->focusWidget()) {
            // Qt would hand the focus on to the next control in the tab
            // order, where a key meant for this one would change the form.
            // As on Windows, no control takes it: the window itself holds it.
            m_parkedFocus = widget;
            m_dialog->setFocus(Qt::OtherFocusReason);
        }
        widget->setEnabled(false);
        return;
    }
    widget->setEnabled(true);
    if (widget == m_parkedFocus) {
        const bool stillParked = FocusParked();
        m_parkedFocus = nullptr;
        if (stillParked) {
            widget->setFocus(Qt::OtherFocusReason);
        }
    }
}

bool QtDialogWindow::FocusParked() const {
    return m_parkedFocus != nullptr && m_dialog->focusWidget() == m_dialog.get();
}

bool QtDialogWindow::IsWindowEnabled(int id) const {
    const QWidget* widget = Control(id);
    return widget != nullptr && widget->isEnabled();
}

// --- Timers -----------------------------------------------------------------

void QtDialogWindow::SetTimer(uintptr_t timerId, unsigned periodMs) {
    if (m_ended) {
        return;  // the window's timers ended with it
    }
    KillTimer(timerId);
    const int period =
        static_cast<int>(std::clamp<unsigned>(periodMs, kMinimumTimerPeriodMs, INT_MAX));
    // A precise timer keeps the exchanges' 200 ms steps; a coarse one may
    // drift by 5 %.
    const int qtTimerId = m_dialog->startTimer(period, Qt::PreciseTimer);
    if (qtTimerId == 0) {
        std::fprintf(stderr, "marovel: cannot start timer %lu\n",
                     static_cast<unsigned long>(timerId));
        return;
    }
    m_timers[timerId] = qtTimerId;
}

void QtDialogWindow::KillTimer(uintptr_t timerId) {
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end()) {
        return;
    }
    m_dialog->killTimer(found->second);
    m_timers.erase(found);
}

bool QtDialogWindow::OnTimerEvent(int qtTimerId) {
    for (const auto& [id, running] : m_timers) {
        if (running == qtTimerId) {
            if (m_sink != nullptr) {
                m_sink->OnTimer(id);
            }
            return true;
        }
    }
    return false;
}

// --- Boxes and modal dialogs --------------------------------------------------

int QtDialogWindow::ShowMessageBox(std::string_view text, std::string_view title, unsigned type) {
    return RunMessageBox(m_dialog.get(), m_dialog->font(), text, title, type, QMessageBox::NoIcon);
}

namespace {

// A file dialog for profiles, run as every other box of the program, so that
// the modal observer sees it; the path chosen, or empty.
std::string AskFileName(QWidget* owner, std::string_view title, std::string_view suggestedName,
                        QFileDialog::AcceptMode mode) {
    QFileDialog dialog(owner, ToQString(UiText(title)));
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {ToQString(UiText("配置文件 (*.json)")), ToQString(UiText("所有文件 (*)"))});
    dialog.setDefaultSuffix(QStringLiteral("json"));
    if (!suggestedName.empty()) {
        dialog.selectFile(ToQString(suggestedName));
    }
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    // A path is bytes to the system, in its own encoding.
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

}  // namespace

std::string QtDialogWindow::AskSaveFileName(std::string_view title,
                                            std::string_view suggestedName) {
    return AskFileName(m_dialog.get(), title, suggestedName, QFileDialog::AcceptSave);
}

std::string QtDialogWindow::AskOpenFileName(std::string_view title) {
    return AskFileName(m_dialog.get(), title, {}, QFileDialog::AcceptOpen);
}

int QtDialogWindow::DoModal(int templateId, WindowEventSink& sink) {
    if (FindDialogTemplate(templateId) == nullptr) {
        return -1;
    }
    QtDialogWindow dialog(templateId, m_dialog.get());
    return dialog.RunModal(sink);
}

// --- Window chrome --------------------------------------------------------

void QtDialogWindow::AppendSystemMenuSeparator() {
    m_systemMenu->addSeparator();
}

void QtDialogWindow::AppendSystemMenuItem(unsigned commandId, std::string_view text) {
    QAction* item = m_systemMenu->addAction(ToQString(text));
    item->setData(commandId);
    if (const QString keys = QString::fromLatin1(SystemMenuShortcut(commandId)); !keys.isEmpty()) {
        // Also on the window, so that the keys work with the menu closed; a
        // greyed item ignores them too.
        item->setShortcut(QKeySequence(keys, QKeySequence::PortableText));
        item->setShortcutContext(Qt::WindowShortcut);
        m_dialog->addAction(item);
    }
    QObject::connect(item, &QAction::triggered, m_dialog.get(), [this, commandId] {
        // lParam: the pointer position, as for a command chosen with the mouse.
        const intptr_t position =
            static_cast<intptr_t>((static_cast<uint32_t>(m_systemMenuPos.x()) & 0xFFFF) |
                                  ((static_cast<uint32_t>(m_systemMenuPos.y()) & 0xFFFF) << 16));
        SysCommand(commandId, position);
    });
}

void QtDialogWindow::EnableSystemMenuItem(unsigned commandId, bool enable) {
    for (QAction* item : m_systemMenu->actions()) {
        if (!item->isSeparator() && item->data() == QVariant(commandId)) {
            item->setEnabled(enable);  // a disabled action ignores even trigger()
        }
    }
}

void QtDialogWindow::ShowSystemMenu(const QPoint& globalPos) {
    m_systemMenuPos = globalPos;
    m_systemMenu->popup(globalPos);
}

IconHandle QtDialogWindow::LoadIconResource(int resourceId) {
    if (resourceId != IDR_MAINFRAME) {
        return nullptr;
    }
    std::unique_ptr<QIcon>& icon = m_icons[resourceId];
    if (!icon) {
        icon = std::make_unique<QIcon>(ApplicationIcon());
    }
    return icon->isNull() ? nullptr : icon.get();
}

void QtDialogWindow::SetIcon(IconHandle icon, bool /*big*/) {
    // A Qt window has one icon with every size in it: large and small are
    // the same icon here.
    if (icon != nullptr) {
        m_dialog->setWindowIcon(*static_cast<const QIcon*>(icon));
    }
}

bool QtDialogWindow::IsIconic() const {
    return m_dialog->isMinimized();
}

int QtDialogWindow::ClientWidth() const {
    return m_dialog->width();
}

int QtDialogWindow::ClientHeight() const {
    return m_dialog->height();
}

int QtDialogWindow::SystemIconSize() const {
    return m_dialog->style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, m_dialog.get());
}

void QtDialogWindow::OnPaintEvent(QPaintEvent* event) {
    QPaintEvent* const outer = m_paintEvent;
    m_paintEvent = event;
    if (m_sink == nullptr || !m_sink->OnPaint()) {
        DefaultPaint();
    }
    m_paintEvent = outer;
}

void QtDialogWindow::DrawIcon(int x, int y, IconHandle icon) {
    if (m_paintEvent == nullptr || icon == nullptr) {
        return;  // drawing happens only while the window paints
    }
    QPainter painter(m_dialog.get());
    const int size = SystemIconSize();
    static_cast<const QIcon*>(icon)->paint(&painter, QRect(x, y, size, size));
}

void QtDialogWindow::DefaultPaint() {
    if (m_paintEvent != nullptr) {
        m_dialog->BasePaint(m_paintEvent);
    }
}

void QtDialogWindow::DefaultSysCommand(unsigned commandId, intptr_t /*lParam*/) {
    switch (commandId & 0xFFF0) {
        case kScClose:
            Command(IDCANCEL, ControlNotification::kClicked);
            break;
        case kScMinimize:
            m_dialog->showMinimized();
            break;
        case kScMaximize:
            m_dialog->showMaximized();
            break;
        case kScRestore:
            m_dialog->showNormal();
            break;
        default:
            break;  // moving and sizing belong to the window manager
    }
}

}  // namespace marovel
