#include "toolkit/win32/dialog_window_win32.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "res/resource_ids.h"
#include "res/ui_texts.h"
#include "res/wide_text_win32.h"
#include "toolkit/win32/dialog_scale_win32.h"
#include "toolkit/win32/dialog_template_win32.h"
#include "toolkit/win32/file_dialog_win32.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_rx_sink.h"

namespace marovel {
namespace {

Win32DialogWindow* WindowOf(HWND hwnd) {
    return reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

std::string WindowText(HWND window) {
    if (window == nullptr) {
        return {};
    }
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return Utf8(text);
}

DWORD g_appBoxThread = 0;

void ShowAppMessageBox(std::string_view text, void* /*context*/) {
    if (GetCurrentThreadId() != g_appBoxThread) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kApplicationTitle.size()),
                     kApplicationTitle.data(), static_cast<int>(text.size()), text.data());
        return;
    }
    MessageBoxW(GetActiveWindow(), Utf16(UiTextLines(text)).c_str(),
                Utf16(kApplicationTitle).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

intptr_t Win32WindowChannel::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const HWND window = m_window.load();
    if (window == nullptr) {
        return 0;
    }
    // A window destroyed meanwhile makes SendMessageW return 0 at once.
    return SendMessageW(window, message, wParam, lParam);
}

Win32DialogWindow::Win32DialogWindow(int templateId, HWND owner)
    : m_template(FindDialogTemplate(templateId)),
      m_owner(owner),
      m_channel(std::make_shared<Win32WindowChannel>()) {
    if (m_template != nullptr) {
        m_templateBytes = BuildDlgTemplate(*m_template);
    }
}

Win32DialogWindow::~Win32DialogWindow() {
    m_channel->Detach();
    m_sink = nullptr;  // the sink may be gone already; the destruction's messages need none
    if (m_hwnd != nullptr && !m_modal) {
        DestroyWindow(m_hwnd);
    }
}

int Win32DialogWindow::RunModal(WindowEventSink& sink) {
    if (m_template == nullptr || m_hwnd != nullptr) {
        return -1;
    }
    m_sink = &sink;
    m_modal = true;
    const INT_PTR code = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(m_templateBytes.data()),
        m_owner, &Win32DialogWindow::DialogProc, reinterpret_cast<LPARAM>(this));
    if (code == -1) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "marovel: cannot create a window (error %lu)\n",
                     static_cast<unsigned long>(error));
    }
    return static_cast<int>(code);
}

bool Win32DialogWindow::Open(WindowEventSink& sink) {
    if (m_template == nullptr || m_hwnd != nullptr) {
        return false;
    }
    m_sink = &sink;
    m_modal = false;
    const HWND hwnd = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(m_templateBytes.data()),
        m_owner, &Win32DialogWindow::DialogProc, reinterpret_cast<LPARAM>(this));
    if (hwnd == nullptr) {
        return false;
    }
    if (!m_ended) {
        ShowWindow(hwnd, SW_SHOW);
    }
    return true;
}

INT_PTR CALLBACK Win32DialogWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* window = reinterpret_cast<Win32DialogWindow*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return window->OnInitDialog(hwnd);
    }
    Win32DialogWindow* window = WindowOf(hwnd);
    if (window == nullptr) {
        return FALSE;  // messages before WM_INITDIALOG (WM_SETFONT, ...)
    }
    if (message == WM_NCDESTROY) {
        window->OnDestroyed();
        return FALSE;
    }
    return window->OnMessage(message, wParam, lParam);
}

INT_PTR Win32DialogWindow::OnInitDialog(HWND hwnd) {
    m_hwnd = hwnd;
    m_channel->Attach(hwnd);
    PlaceAtDisplayScale(hwnd, *m_template);
    // TRUE: the dialog manager gives the focus to the first tab stop.
    return m_sink->OnInitDialog() ? TRUE : FALSE;
}

void Win32DialogWindow::OnDestroyed() {
    m_menuKeys.reset();
    // Timers end with the window; sends from now on return 0 at once.
    m_channel->Detach();
    SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
    m_hwnd = nullptr;
    m_ended = true;
}

INT_PTR Win32DialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_sink == nullptr) {
        return FALSE;
    }
    // The native messages become the dialog's typed events; FALSE leaves a
    // message to the dialog manager.
    switch (message) {
        case WM_PAINT:
            return OnPaint();
        case WM_QUERYDRAGICON:
            // Returned as it is, not through DWLP_MSGRESULT; none: the default.
            return reinterpret_cast<INT_PTR>(m_sink->OnQueryDragIcon());
        case WM_SYSCOMMAND:
            return Handled(m_sink->OnSysCommand(static_cast<unsigned>(wParam), lParam));
        case WM_TIMER:
            m_sink->OnTimer(wParam);
            return Handled(true);
        case WM_COMMAND:
            return OnCommand(LOWORD(wParam), HIWORD(wParam));
        default:
            break;
    }
    if (const auto bytes = HubBytesOf(message, wParam, lParam)) {
        m_sink->OnHubBytes(*bytes);
        return Handled(true);
    }
    return FALSE;
}

INT_PTR Win32DialogWindow::OnCommand(int id, WORD notification) {
    ControlNotification code;
    switch (notification) {
        case BN_CLICKED:
            code = ControlNotification::kClicked;
            break;
        case CBN_DROPDOWN:
            code = ControlNotification::kDroppedDown;
            break;
        default:
            return FALSE;  // notifications the program does not react to
    }
    if (m_sink->OnCommand(id, code)) {
        return Handled(true);
    }
    // The dialog defaults: OK and Cancel end the window; the dialog manager
    // does everything else.
    if (code == ControlNotification::kClicked && (id == IDOK || id == IDCANCEL)) {
        EndDialog(id);
        return TRUE;
    }
    return FALSE;
}

INT_PTR Win32DialogWindow::Handled(bool handled) {
    // A handled message's result, 0 for all of these, goes in DWLP_MSGRESULT.
    if (handled && m_hwnd != nullptr) {
        SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, 0);
    }
    return handled ? TRUE : FALSE;
}

INT_PTR Win32DialogWindow::OnPaint() {
    // The window's own painting is the background, which BeginPaint erases;
    // the controls paint themselves. A handler that draws does so in between.
    PAINTSTRUCT paint;
    m_paintDc = BeginPaint(m_hwnd, &paint);
    m_sink->OnPaint();
    EndPaint(m_hwnd, &paint);
    m_paintDc = nullptr;
    return TRUE;
}

void Win32DialogWindow::EndDialog(int code) {
    if (m_hwnd == nullptr || m_ended) {
        return;
    }
    m_endCode = code;
    if (m_modal) {
        ::EndDialog(m_hwnd, code);  // the window goes when its loop ends
        m_ended = true;
        m_channel->Detach();
    } else {
        DestroyWindow(m_hwnd);
    }
}

HWND Win32DialogWindow::Control(int id) const {
    return m_hwnd == nullptr ? nullptr : GetDlgItem(m_hwnd, id);
}

LRESULT Win32DialogWindow::SendToControl(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
    const HWND control = Control(id);
    return control == nullptr ? CB_ERR : SendMessageW(control, message, wParam, lParam);
}

// --- Lists ----------------------------------------------------------------

void Win32DialogWindow::ResetContent(int id) {
    SendToControl(id, CB_RESETCONTENT);
}

int Win32DialogWindow::AddString(int id, std::string_view text) {
    const std::wstring wide = Utf16(text);
    const LRESULT index =
        SendToControl(id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    return index < 0 ? -1 : static_cast<int>(index);
}

int Win32DialogWindow::SetCurSel(int id, int index) {
    // Windows clears the selection for a position past the end; Wine keeps
    // the old one, which a record's unknown position would then leave in
    // the form and the next SET would send. -1 clears it on both.
    if (index < 0 || index >= GetCount(id)) {
        SendToControl(id, CB_SETCURSEL, static_cast<WPARAM>(-1));
        return -1;
    }
    const LRESULT selected = SendToControl(id, CB_SETCURSEL, static_cast<WPARAM>(index));
    return selected < 0 ? -1 : static_cast<int>(selected);
}

int Win32DialogWindow::GetCurSel(int id) const {
    const LRESULT selected = SendToControl(id, CB_GETCURSEL);
    return selected < 0 ? -1 : static_cast<int>(selected);
}

int Win32DialogWindow::GetCount(int id) const {
    const LRESULT count = SendToControl(id, CB_GETCOUNT);
    return count < 0 ? 0 : static_cast<int>(count);
}

std::string Win32DialogWindow::GetLBText(int id, int index) const {
    const LRESULT length = SendToControl(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length < 0) {
        return {};
    }
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = SendToControl(id, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                      reinterpret_cast<LPARAM>(text.data()));
    text.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return Utf8(text);
}

// --- Texts, check box, enabling -------------------------------------------

void Win32DialogWindow::SetItemText(int id, std::string_view text) {
    if (m_hwnd != nullptr) {
        SetDlgItemTextW(m_hwnd, id, Utf16(text).c_str());
    }
}

std::string Win32DialogWindow::GetItemText(int id) const {
    return WindowText(Control(id));
}

int Win32DialogWindow::GetCheck(int id) const {
    return m_hwnd != nullptr && IsDlgButtonChecked(m_hwnd, id) == BST_CHECKED ? 1 : 0;
}

void Win32DialogWindow::SetCheck(int id, int state) {
    if (m_hwnd != nullptr) {
        CheckDlgButton(m_hwnd, id, state != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
}

void Win32DialogWindow::EnableWindow(int id, bool enable) {
    if (const HWND control = Control(id)) {
        ::EnableWindow(control, enable ? TRUE : FALSE);
    }
}

bool Win32DialogWindow::IsWindowEnabled(int id) const {
    const HWND control = Control(id);
    return control != nullptr && ::IsWindowEnabled(control) != FALSE;
}

// --- Timers -----------------------------------------------------------------

void Win32DialogWindow::SetTimer(uintptr_t timerId, unsigned periodMs) {
    if (m_hwnd == nullptr || m_ended) {
        return;
    }
    if (::SetTimer(m_hwnd, timerId, std::max<unsigned>(periodMs, USER_TIMER_MINIMUM), nullptr) ==
        0) {
        std::fprintf(stderr, "marovel: cannot start timer %llu (error %lu)\n",
                     static_cast<unsigned long long>(timerId),
                     static_cast<unsigned long>(GetLastError()));
    }
}

void Win32DialogWindow::KillTimer(uintptr_t timerId) {
    if (m_hwnd != nullptr) {
        ::KillTimer(m_hwnd, timerId);
    }
}

// --- Boxes and modal dialogs --------------------------------------------------

int Win32DialogWindow::ShowMessageBox(std::string_view text, std::string_view title,
                                      unsigned type) {
    const int answer =
        MessageBoxW(m_hwnd, Utf16(UiTextLines(text)).c_str(), Utf16(UiText(title)).c_str(),
                    type == MB_YESNO ? MB_YESNO : MB_OK);
    if (answer == 0) {
        std::fprintf(stderr, "marovel: cannot show a message box (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return type == MB_YESNO ? IDNO : IDOK;
    }
    return answer;
}

std::string Win32DialogWindow::AskSaveFileName(std::string_view title,
                                               std::string_view suggestedName) {
    return AskProfileFileName(m_hwnd, FileDialogKind::kSave, title, suggestedName);
}

std::string Win32DialogWindow::AskOpenFileName(std::string_view title) {
    return AskProfileFileName(m_hwnd, FileDialogKind::kOpen, title, {});
}

int Win32DialogWindow::DoModal(int templateId, WindowEventSink& sink) {
    if (FindDialogTemplate(templateId) == nullptr) {
        return -1;
    }
    Win32DialogWindow dialog(templateId, m_hwnd);
    return dialog.RunModal(sink);
}

// --- Window chrome --------------------------------------------------------

bool Win32DialogWindow::HasSystemMenu() const {
    return m_hwnd != nullptr && GetSystemMenu(m_hwnd, FALSE) != nullptr;
}

void Win32DialogWindow::AppendSystemMenuSeparator() {
    if (HMENU menu = m_hwnd != nullptr ? GetSystemMenu(m_hwnd, FALSE) : nullptr) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    }
}

void Win32DialogWindow::AppendSystemMenuItem(unsigned commandId, std::string_view text) {
    if (HMENU menu = m_hwnd != nullptr ? GetSystemMenu(m_hwnd, FALSE) : nullptr) {
        std::string item(text);
        if (const std::string_view keys = SystemMenuShortcut(commandId); !keys.empty()) {
            item += '\t';
            item += keys;
            if (!m_menuKeys) {
                m_menuKeys = std::make_unique<WindowMenuKeys>(m_hwnd);
                if (!m_menuKeys->Active()) {
                    std::fprintf(stderr, "marovel: the window menu's keys are off (error %lu)\n",
                                 static_cast<unsigned long>(GetLastError()));
                }
            }
        }
        AppendMenuW(menu, MF_STRING, commandId, Utf16(item).c_str());
    }
}

void Win32DialogWindow::EnableSystemMenuItem(unsigned commandId, bool enable) {
    if (HMENU menu = m_hwnd != nullptr ? GetSystemMenu(m_hwnd, FALSE) : nullptr) {
        EnableMenuItem(menu, commandId, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    }
}

IconHandle Win32DialogWindow::LoadIconResource(int resourceId) {
    // Shared: the system owns the icon and keeps it for the process's life.
    return LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED);
}

void Win32DialogWindow::SetIcon(IconHandle icon, bool big) {
    if (m_hwnd != nullptr && icon != nullptr) {
        SendMessageW(m_hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                     reinterpret_cast<LPARAM>(const_cast<void*>(icon)));
    }
}

bool Win32DialogWindow::IsIconic() const {
    return m_hwnd != nullptr && ::IsIconic(m_hwnd) != FALSE;
}

int Win32DialogWindow::ClientWidth() const {
    RECT client{};
    return m_hwnd != nullptr && GetClientRect(m_hwnd, &client) ? client.right : 0;
}

int Win32DialogWindow::ClientHeight() const {
    RECT client{};
    return m_hwnd != nullptr && GetClientRect(m_hwnd, &client) ? client.bottom : 0;
}

int Win32DialogWindow::SystemIconSize() const {
    return GetSystemMetrics(SM_CXICON);
}

void Win32DialogWindow::DrawIcon(int x, int y, IconHandle icon) {
    if (m_paintDc != nullptr && icon != nullptr) {
        ::DrawIcon(m_paintDc, x, y, static_cast<HICON>(const_cast<void*>(icon)));
    }
}

void Win32DialogWindow::DefaultPaint() {
    // Nothing beyond what OnPaint's BeginPaint has done.
}

void Win32DialogWindow::DefaultSysCommand(unsigned commandId, intptr_t lParam) {
    // The window procedure's default (close sends WM_CLOSE, which the dialog
    // manager turns into IDCANCEL); not the dialog manager's, which would
    // call this dialog's procedure again.
    if (m_hwnd != nullptr) {
        DefWindowProcW(m_hwnd, WM_SYSCOMMAND, commandId, lParam);
    }
}

void InstallWin32AppMessageBox() {
    g_appBoxThread = GetCurrentThreadId();
    SetAppMessageBoxHandler(&ShowAppMessageBox, nullptr);
}

}  // namespace marovel
