// The window operations the program calls, and nothing more.
//
// The program's logic (the main window's handlers, the form, the exchanges)
// reaches its window only through this interface, addressing controls by
// identifier. Three implementations exist: the real one over Qt Widgets
// (qt/qt_dialog_window.h), a native Windows dialog
// (win32/dialog_window_win32.h) and, for the tests, a plain in-memory model
// with a virtual clock (tests/support/model_window.h) on which the logic is
// tested without a display.
//
// The toolkit calls back into the dialog through WindowEventSink: once when
// the window and its controls exist (OnInitDialog) and then once for every
// event, as a typed call. Each toolkit translates its own events (clicks,
// drop-downs, timer ticks, the link reader's cross-thread sends, a native
// window's messages, the system's word that its ports changed) into these
// calls. An event that the dialog does not
// handle gets the toolkit's default: IDOK and IDCANCEL end the dialog, a
// system command and painting get the window system's own handling,
// everything else is ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/dialog_int.h"
#include "toolkit/window_handle.h"

namespace marovel {

// Identifies a loaded icon; only the toolkit that loaded it looks inside.
using IconHandle = const void*;

// What a control tells its dialog.
enum class ControlNotification {
    kClicked,      // a button was pressed, or a check box toggled
    kDroppedDown,  // a list is about to drop down
};

class WindowEventSink {
public:
    virtual ~WindowEventSink() = default;
    // The window and all its controls exist; the window is not shown yet.
    // Returning true lets the toolkit give the focus to the first tab stop.
    virtual bool OnInitDialog() = 0;
    // A control's notification; false asks for the toolkit's default.
    virtual bool OnCommand(int /*controlId*/, ControlNotification /*code*/) { return false; }
    // A system-menu or title-bar command, with the pointer position packed
    // as the system packs it for a command chosen with the mouse; false asks
    // for the window system's own handling (move, minimise, close, ...).
    virtual bool OnSysCommand(unsigned /*commandId*/, intptr_t /*position*/) { return false; }
    // The window paints; false asks for the toolkit's own painting.
    virtual bool OnPaint() { return false; }
    // The icon shown while the minimised window is dragged; none: the
    // system's default.
    virtual IconHandle OnQueryDragIcon() { return nullptr; }
    // A tick of the window's timer timerId.
    virtual void OnTimer(uintptr_t /*timerId*/) {}
    // Bytes the serial link received, handed over from its reader thread;
    // valid only during the call.
    virtual void OnHubBytes(std::span<const uint8_t> /*bytes*/) {}
    // The system's serial ports changed: a device came or went.
    virtual void OnPortsChanged() {}
};

class WindowToolkit {
public:
    virtual ~WindowToolkit() = default;

    // Drop-down lists. Positions count from 0; -1 means no selection.
    virtual void ResetContent(int id) = 0;                     // no items, no selection
    virtual int AddString(int id, std::string_view text) = 0;  // appended last; its position
    // The same item, shown otherwise than its text: as closedLabel in the
    // closed list and as rowLabel in the open one (the list is made wide
    // enough for it). GetLBText and GetItemText still give the text.
    virtual int AddLabelledString(int id, std::string_view text, std::string_view closedLabel,
                                  std::string_view rowLabel) = 0;
    virtual int SetCurSel(int id, int index) = 0;  // outside the list: no selection, returns -1
    virtual int GetCurSel(int id) const = 0;
    virtual int GetCount(int id) const = 0;
    virtual std::string GetLBText(int id, int index) const = 0;

    // Text of a field, label, button or the window itself.
    virtual void SetItemText(int id, std::string_view text) = 0;
    virtual std::string GetItemText(int id) const = 0;

    // Signed numbers in fields, read and written the same way by every toolkit.
    int GetDlgItemInt(int id) const { return ParseDialogInt(GetItemText(id)); }
    void SetDlgItemInt(int id, int value) { SetItemText(id, std::to_string(value)); }

    // Check box: non-zero while ticked; 1 ticks it, 0 clears it.
    virtual int GetCheck(int id) const = 0;
    virtual void SetCheck(int id, int state) = 0;

    // A disabled control takes no input and keeps its value.
    virtual void EnableWindow(int id, bool enable) = 0;
    virtual bool IsWindowEnabled(int id) const = 0;

    // Window timers by identifier. Starting a running identifier restarts it
    // with the new period. Ticks (OnTimer) come on the window thread while it
    // waits for events, at most one pending per timer, none after KillTimer.
    virtual void SetTimer(uintptr_t timerId, unsigned periodMs) = 0;
    virtual void KillTimer(uintptr_t timerId) = 0;

    // Modal message box owned by the window, without an icon: type MB_OK or
    // MB_YESNO; returns IDOK, IDYES or IDNO. Timer ticks and cross-thread
    // sends are still handled while it is open.
    virtual int ShowMessageBox(std::string_view text, std::string_view title, unsigned type) = 0;

    // The standard dialogs that ask for a file to save to or to open, modal
    // and owned by the window: the path chosen, or empty when the user
    // cancelled. The files offered are profiles (*.json).
    virtual std::string AskSaveFileName(std::string_view title, std::string_view suggestedName) = 0;
    virtual std::string AskOpenFileName(std::string_view title) = 0;

    // Runs the dialog template templateId modally, owned by this window, with
    // sink as its event table; returns the end code (-1 when it cannot be
    // created). This window takes no input meanwhile but keeps handling
    // timer ticks and cross-thread sends.
    virtual int DoModal(int templateId, WindowEventSink& sink) = 0;

    // Ends the modal loop of this window with code (the toolkit's default for
    // IDOK and IDCANCEL).
    virtual void EndDialog(int code) = 0;

    // The handle other threads use to reach this window (the serial link's
    // reader hands it received bytes through it: window_rx_sink.h).
    virtual WindowHandle GetSafeHwnd() = 0;

    // Window chrome. The system menu (on Linux: the window's context menu) may
    // be missing; then HasSystemMenu() is false and appending does nothing.
    virtual bool HasSystemMenu() const = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(unsigned commandId, std::string_view text) = 0;
    // A disabled item is shown greyed and cannot be chosen.
    virtual void EnableSystemMenuItem(unsigned commandId, bool enable) = 0;
    virtual IconHandle LoadIconResource(int resourceId) = 0;
    virtual void SetIcon(IconHandle icon, bool big) = 0;
    virtual bool IsIconic() const = 0;
    // Client size in pixels, and the system's standard icon size.
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    virtual int SystemIconSize() const = 0;
    virtual void DrawIcon(int x, int y, IconHandle icon) = 0;
    // The toolkit's own painting of the window (used when not minimised).
    virtual void DefaultPaint() = 0;
    // The toolkit's default handling of a system command (move, close, ...).
    virtual void DefaultSysCommand(unsigned commandId, intptr_t lParam) = 0;
};

// The application message box: modal, OK button, exclamation icon, titled
// with the application title. Code without a window at hand (the serial link)
// reports through it; the running application installs the real box, tests
// install a recorder. Without one installed, the text goes to stderr.
void ShowAppMessageBox(std::string_view text);
using AppMessageBoxHandler = void (*)(std::string_view text, void* context);
void SetAppMessageBoxHandler(AppMessageBoxHandler handler, void* context);

// The application title: the executable's file name without its extension.
inline constexpr std::string_view kApplicationTitle = "marovel";

}  // namespace marovel
