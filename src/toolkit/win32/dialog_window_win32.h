// Win32DialogWindow: the program's real window on Windows, a native dialog
// built from a dialog template (res/dialog_template.h) as an in-memory
// DLGTEMPLATE, with the dialog manager doing what the Qt window has to
// imitate: dialog units of the 9-point dialog font, tab order, Enter and Esc,
// the focus, list heights and the edit limit are all Windows' own.
//
// The native messages become the WindowEventSink's typed events here, and
// only here: WM_COMMAND's clicks and drop-downs, WM_SYSCOMMAND, WM_PAINT,
// WM_QUERYDRAGICON, WM_TIMER, the link's WM_HUB_RX and WM_DEVICECHANGE's
// word that a device came or went; whatever the sink
// leaves unhandled gets the dialog defaults (IDOK and IDCANCEL end the
// window, system commands and painting go to the dialog manager). Timers
// are the window's SetTimer timers, boxes are MessageBoxW, and other threads
// reach the window through GetSafeHwnd(), a SendMessageW that returns 0 at
// once when the window has gone. Every text crosses the seam as UTF-16. A
// list whose items have labels of their own is drawn here (owner-drawn).
//
// Callers: the application runs the main window with RunModal(); MainDialog
// opens the About box through DoModal(); tests open a window with Open() and
// run its messages themselves.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "res/dialog_template.h"
#include "toolkit/win32/window_menu_keys_win32.h"
#include "toolkit/window_toolkit.h"

namespace marovel {

// The cross-thread send of a native window.
class Win32WindowChannel final : public WindowChannel {
public:
    intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void Attach(HWND window) { m_window.store(window); }
    void Detach() { m_window.store(nullptr); }

private:
    std::atomic<HWND> m_window{nullptr};
};

class Win32DialogWindow final : public WindowToolkit {
public:
    // The window of template templateId, owned by owner (nullptr for a
    // top-level window). It exists once RunModal or Open creates it.
    explicit Win32DialogWindow(int templateId, HWND owner = nullptr);
    ~Win32DialogWindow() override;
    Win32DialogWindow(const Win32DialogWindow&) = delete;
    Win32DialogWindow& operator=(const Win32DialogWindow&) = delete;

    // Creates the window, shows it and runs its modal loop until it ends.
    // Returns the end code, or -1 when the window cannot be created.
    int RunModal(WindowEventSink& sink);
    // Creates and shows the window without a loop of its own (modeless):
    // the caller runs the thread's messages, passing them through
    // IsDialogMessageW for the keyboard. False when it cannot be created.
    bool Open(WindowEventSink& sink);
    bool IsOpen() const { return m_hwnd != nullptr && !m_ended; }
    int EndCode() const { return m_endCode; }

    HWND Hwnd() const { return m_hwnd; }
    HWND Control(int id) const;
    const DialogTemplate* Template() const { return m_template; }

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
    bool HasSystemMenu() const override;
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
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnInitDialog(HWND hwnd);
    INT_PTR OnCommand(int id, WORD notification);
    INT_PTR OnPaint();
    INT_PTR OnDrawItem(const DRAWITEMSTRUCT& item);
    // The open list as wide as its widest row.
    void FitDroppedWidth(int id);
    INT_PTR Handled(bool handled);
    void OnDestroyed();
    LRESULT SendToControl(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    const DialogTemplate* m_template;
    const HWND m_owner;
    std::vector<WORD> m_templateBytes;
    HWND m_hwnd = nullptr;
    bool m_modal = false;
    bool m_ended = false;
    int m_endCode = 0;
    WindowEventSink* m_sink = nullptr;
    HDC m_paintDc = nullptr;  // while WM_PAINT is handled
    std::shared_ptr<Win32WindowChannel> m_channel;
    std::unique_ptr<WindowMenuKeys> m_menuKeys;  // once the menu has items with keys
    struct ItemLabels {
        std::wstring closed;
        std::wstring row;
    };
    std::map<int, std::vector<ItemLabels>> m_itemLabels;  // by list, in item order
};

// The application message box (ShowAppMessageBox) as a MessageBoxW with the
// exclamation icon, owned by the thread's active window; texts asked for
// from another thread than the one that installed it go to stderr.
void InstallWin32AppMessageBox();

}  // namespace marovel
