/*
 * Gives a dialog window keyboard access to its system menu by filtering the thread's messages
 * before the dialog manager sees them. Each object owns an accelerator table and a message hook
 * and links itself into a per-thread list. The static hook procedure has no object of its own, so
 * it walks that list, newest first, until one object takes the key. Objects must therefore be
 * created and destroyed on the thread that runs the window's dialog loop.
 */
#include "toolkit/win32/window_menu_keys_win32.h"

#include <cwchar>
#include <vector>

#include "res/resource_ids.h"

namespace marovel {
namespace {

thread_local WindowMenuKeys* t_keys = nullptr;

std::vector<ACCEL> ShortcutTable() {
    std::vector<ACCEL> table;
    for (const unsigned id : {IDM_SAVEPROFILE, IDM_LOADPROFILE}) {
        // "Ctrl+" and a letter, as SystemMenuShortcut writes them.
        const char* keys = SystemMenuShortcut(id);
        // In "Ctrl+S" index 5 is 'S'; a capital letter's code equals its virtual-key code, which
        // FVIRTKEY requires.
        if (keys[0] != '\0') {
            table.push_back(
                {FCONTROL | FVIRTKEY, static_cast<WORD>(keys[5]), static_cast<WORD>(id)});
        }
    }
    return table;
}

bool IsEditControl(HWND control) {
    wchar_t name[16] = {};
    return control != nullptr && GetClassNameW(control, name, 16) > 0 &&
           _wcsicmp(name, L"Edit") == 0;
}

}  // namespace

WindowMenuKeys::WindowMenuKeys(HWND window) : m_window(window) {
    std::vector<ACCEL> table = ShortcutTable();
    m_table = CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
    m_hook =
        SetWindowsHookExW(WH_MSGFILTER, &WindowMenuKeys::Filter, nullptr, GetCurrentThreadId());
    m_outer = t_keys;
    t_keys = this;
}

WindowMenuKeys::~WindowMenuKeys() {
    // Walks the links rather than the objects, so an object can leave from the head or the middle
    // and destruction need not follow reverse order of creation.
    for (WindowMenuKeys** link = &t_keys; *link != nullptr; link = &(*link)->m_outer) {
        if (*link == this) {
            *link = m_outer;
            break;
        }
    }
    if (m_hook != nullptr) {
        UnhookWindowsHookEx(m_hook);
    }
    if (m_table != nullptr) {
        DestroyAcceleratorTable(m_table);
    }
}

LRESULT CALLBACK WindowMenuKeys::Filter(int code, WPARAM wParam, LPARAM lParam) {
    // Only the dialog loop's messages: not those of an open menu or a box's.
    if (code == MSGF_DIALOGBOX) {
        for (WindowMenuKeys* keys = t_keys; keys != nullptr; keys = keys->m_outer) {
            if (keys->Active() && keys->Handle(*reinterpret_cast<MSG*>(lParam))) {
                return TRUE;
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool WindowMenuKeys::Handle(MSG& message) {
    // F10 arrives as WM_SYSKEYDOWN, the Menu key and Ctrl+letter as WM_KEYDOWN, so both are let
    // through.
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) {
        return false;
    }
    // Keys of the window itself, not of a box or the About box over it.
    if (message.hwnd == nullptr || GetAncestor(message.hwnd, GA_ROOT) != m_window) {
        return false;
    }
    const bool menuKey =
        message.wParam == VK_APPS || (message.wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0);
    // In an edit control the key falls through to the accelerator table, which has no entry for
    // it, and so reaches the field.
    if (menuKey && !IsEditControl(message.hwnd)) {
        OpenMenuAtFocus();
        return true;
    }
    // A system-menu item's key arrives as WM_SYSCOMMAND, and not at all
    // while the item is greyed.
    return TranslateAcceleratorW(m_window, m_table, &message) != 0;
}

void WindowMenuKeys::OpenMenuAtFocus() {
    const HMENU menu = GetSystemMenu(m_window, FALSE);
    if (menu == nullptr) {
        return;
    }
    RECT area{};
    const HWND focus = GetFocus();
    if (focus == nullptr || !GetWindowRect(focus, &area)) {
        if (!GetWindowRect(m_window, &area)) {
            return;
        }
    }
    const int x = area.left + (area.right - area.left) / 2;
    const int y = area.top + (area.bottom - area.top) / 2;
    // TPM_RETURNCMD makes the call return the chosen identifier instead of posting it, 0 if the
    // menu was dismissed, so the command is sent on by hand with the menu's screen position.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, x, y,
                       0, m_window, nullptr));
    if (chosen != 0) {
        SendMessageW(m_window, WM_SYSCOMMAND, chosen, MAKELPARAM(x, y));
    }
}

}  // namespace marovel
