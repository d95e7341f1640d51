// Keys of the main window that the dialog manager does not know: Ctrl+S and
// Ctrl+O choose the window menu's profile items, and Shift+F10 and the Menu
// key open the window menu at the control that has the focus (a field keeps
// its own edit menu).
//
// A dialog's loop (DialogBox's own, or a caller's through IsDialogMessageW)
// hands every message to the thread's message filter first; the filter
// translates the keys against an accelerator table of the window, so that a
// greyed menu item ignores its key as it ignores a click. Win32DialogWindow
// makes one for a window whose system menu has items with keys.
#pragma once

#include <windows.h>

namespace marovel {

class WindowMenuKeys {
public:
    explicit WindowMenuKeys(HWND window);
    ~WindowMenuKeys();
    WindowMenuKeys(const WindowMenuKeys&) = delete;
    WindowMenuKeys& operator=(const WindowMenuKeys&) = delete;

    // False when the table or the filter could not be made: the keys then do
    // nothing, the menu still works.
    bool Active() const { return m_table != nullptr && m_hook != nullptr; }

private:
    static LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam);
    bool Handle(MSG& message);
    void OpenMenuAtFocus();

    HWND m_window;
    HACCEL m_table = nullptr;
    HHOOK m_hook = nullptr;
    WindowMenuKeys* m_outer = nullptr;  // the thread's other windows with keys
};

}  // namespace marovel
