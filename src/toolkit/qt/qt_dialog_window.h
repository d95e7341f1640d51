// QtDialogWindow: the program's real window, a Qt dialog built from a dialog
// template (res/dialog_template.h).
//
// The constructor builds the template's controls in template order, each at
// its template position converted from dialog units with the base units of
// the 9-point dialog font; nothing moves them afterwards, not even a resize.
// What the user does becomes the typed events of the WindowEventSink given
// to Create or RunModal; whatever the sink leaves unhandled gets the
// toolkit's defaults: IDOK and IDCANCEL end the window, Esc, the close
// button and Alt+F4 send IDCANCEL, Enter presses the push button that has
// the focus or else the default button. Timers are Qt timers of the dialog,
// so they tick on the window thread; other threads reach the window through
// GetSafeHwnd(), and the received bytes they send reach the sink as
// OnHubBytes. Once the window has ended, its timers are stopped and its
// cross-thread channel is closed.
//
// Where Qt and the Windows controls differ, the window keeps to Windows:
// appending to a list never selects an item; a control disabled while it has
// the focus loses it and no other control takes it (the window holds it,
// Enter does nothing then, Esc and Tab work as ever), and the control gets it
// back when enabled again unless the user has moved it meanwhile; the user
// types or pastes at most 32,767 characters into a field; an empty list
// drops down an empty strip.
//
// A template marked as an application window, built without an owner, is a
// normal top-level window (with a taskbar button) whose RunModal() loop
// leaves it non-modal; every other window is a dialog owned by its owner.
//
// Callers: the application (app/marovel_app.cpp) runs the main window with
// RunModal(); MainDialog opens the About box through DoModal(); tests and
// tools open a window with Open() and watch every window's loop (the main
// window's, message boxes, the About box) through SetModalObserver().
#pragma once

#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPoint>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_monitor.h"
#include "res/dialog_template.h"
#include "res/dialog_units.h"
#include "toolkit/cross_thread_channel.h"
#include "toolkit/qt/qt_application.h"
#include "toolkit/window_toolkit.h"

class QDialog;
class QMenu;
class QObject;
class QPaintEvent;
class QSocketNotifier;
class QWidget;

namespace marovel {

class QtDialogWindow final : public WindowToolkit {
public:
    // Builds the window of template templateId, owned by owner (nullptr for a
    // top-level window). With an unknown template the window stays empty and
    // cannot be created: Create() fails and RunModal() returns -1.
    explicit QtDialogWindow(int templateId, QWidget* owner = nullptr);
    ~QtDialogWindow() override;
    QtDialogWindow(const QtDialogWindow&) = delete;
    QtDialogWindow& operator=(const QtDialogWindow&) = delete;

    // Makes sink the window's event table and runs its OnInitDialog(); when
    // that returns true the first enabled tab stop gets the focus once the
    // window shows. Returns false when the template does not exist.
    bool Create(WindowEventSink& sink);
    // Create(), then shows the window and runs its loop until it ends: a
    // modal one for a dialog, a non-modal one for an application window.
    // Returns the end code, or -1 when the window cannot be created.
    int RunModal(WindowEventSink& sink);
    // Create() and show, without a loop of its own: the caller's event loop
    // runs the window (tests, tools). Returns false when it cannot be created.
    bool Open(WindowEventSink& sink);
    // Created and not yet ended.
    bool IsOpen() const;
    // The code the window ended with; 0 while it has not ended.
    int EndCode() const { return m_endCode; }
    // Tells the window's sink that the system's ports changed (OnPortsChanged);
    // nothing before it is created or after it has ended.
    void NotifyPortsChanged();
    // Hears ports come and go through monitor, which must outlive the
    // window: its events, as the window's loop finds them waiting, become
    // one NotifyPortsChanged() per wake-up. Nothing runs while none arrive.
    void WatchPorts(PortMonitor& monitor);

    // The widgets, for tests and tools.
    QDialog* Dialog() const;
    const DialogTemplate* Template() const { return m_template; }
    QWidget* Control(int id) const;                  // nullptr when there is none
    QWidget* ControlAt(size_t templateIndex) const;  // in template order
    DialogBaseUnits BaseUnits() const { return m_base; }
    QMenu* SystemMenu() const { return m_systemMenu; }

    // Every window and box of the program (RunModal, DoModal, ShowMessageBox,
    // the application message box) is shown to this observer once its loop
    // runs; see qt_application.h.
    static void SetModalObserver(ModalObserver observer) {
        marovel::SetModalObserver(std::move(observer));
    }

    // WindowToolkit.
    void ResetContent(int id) override;
    int AddString(int id, std::string_view text) override;
    int AddLabelledString(int id, std::string_view text, std::string_view closedLabel,
                          std::string_view rowLabel) override;
    int SetCurSel(int id, int index) override;
    int GetCurSel(int id) const override;
    int GetCount(int id) const override;
    std::string GetLBText(int id, int index) const override;
    void SetItemText(int id, std::string_view text) override;
    std::string GetItemText(int id) const override;
    int GetCheck(int id) const override;
    void SetCheck(int id, int state) override;
    void EnableWindow(int id, bool enable) override;
    bool IsWindowEnabled(int id) const override;
    void SetTimer(uintptr_t timerId, unsigned periodMs) override;
    void KillTimer(uintptr_t timerId) override;
    int ShowMessageBox(std::string_view text, std::string_view title, unsigned type) override;
    std::string AskSaveFileName(std::string_view title, std::string_view suggestedName) override;
    std::string AskOpenFileName(std::string_view title) override;
    int DoModal(int templateId, WindowEventSink& sink) override;
    void EndDialog(int code) override;
    WindowHandle GetSafeHwnd() override { return m_channel; }
    // The same, as the channel it is (tests look at the sends waiting in it).
    const std::shared_ptr<CrossThreadChannel>& Channel() const { return m_channel; }
    bool HasSystemMenu() const override { return true; }
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned commandId, std::string_view text) override;
    void EnableSystemMenuItem(unsigned commandId, bool enable) override;
    IconHandle LoadIconResource(int resourceId) override;
    void SetIcon(IconHandle icon, bool big) override;
    bool IsIconic() const override;
    int ClientWidth() const override;
    int ClientHeight() const override;
    int SystemIconSize() const override;
    void DrawIcon(int x, int y, IconHandle icon) override;
    void DefaultPaint() override;
    void DefaultSysCommand(unsigned commandId, intptr_t lParam) override;

private:
    class DialogWidget;

    void BuildControls();
    QWidget* BuildControl(const ControlTemplate& control);
    int RunWindowLoop();
    // A disabled control had the focus, and no control has taken it since.
    bool FocusParked() const;
    // Hands a control's notification or a system command to the sink, or to
    // the toolkit's default when the sink leaves it unhandled.
    void Command(int id, ControlNotification code);
    void SysCommand(unsigned commandId, intptr_t position);
    void OnPaintEvent(QPaintEvent* event);
    bool OnTimerEvent(int qtTimerId);
    void OnShown();
    void OnEnded(int code);
    void ShowSystemMenu(const QPoint& globalPos);

    const DialogTemplate* m_template;
    const bool m_appWindow;  // a top-level window of the application, not a box
    std::unique_ptr<DialogWidget> m_dialog;
    std::vector<QWidget*> m_controls;  // in template order; owned by m_dialog
    std::map<int, QWidget*> m_controlsById;
    DialogBaseUnits m_base{};
    QMenu* m_systemMenu = nullptr;  // owned by m_dialog
    QPoint m_systemMenuPos;

    WindowEventSink* m_sink = nullptr;
    bool m_created = false;
    bool m_ended = false;
    int m_endCode = 0;
    QWidget* m_initialFocus = nullptr;
    // The control that lost the focus by being disabled while it had it; it
    // gets the focus back when enabled again, unless the user moved it.
    QWidget* m_parkedFocus = nullptr;
    QPaintEvent* m_paintEvent = nullptr;  // while a paint event is handled

    std::map<uintptr_t, int> m_timers;  // our timer identifier -> Qt timer id
    std::map<int, std::unique_ptr<QIcon>> m_icons;
    std::unique_ptr<QSocketNotifier> m_portWatch;  // while ports are watched

    // Sends from other threads are drained by a call queued to this object;
    // it is deleted only after the channel is closed.
    std::unique_ptr<QObject> m_wakeTarget;
    std::shared_ptr<CrossThreadChannel> m_channel;
};

}  // namespace marovel
