/*
 * Runs a native dialog from an in-memory template and translates between its Win32 messages and a
 * WindowEventSink. RunModal or Open passes the object to the dialog manager as creation parameter;
 * WM_INITDIALOG stores it in DWLP_USER, and DialogProc then routes later messages through
 * OnMessage to the sink. In the other direction, the control methods look a control up by
 * identifier and do nothing, or return a neutral value, when there is none. m_hwnd, m_ended and
 * the channel follow the window's life together: other threads send through the channel, which is
 * detached when the window ends, while the remaining members are unsynchronised and belong to the
 * window's thread.
 */
#include "toolkit/win32/dialog_window_win32.h"

#include <dbt.h>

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

// Null before WM_INITDIALOG has stored the pointer and again once OnDestroyed has cleared it, so
// the result must be checked.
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
    // The count given to GetWindowTextW includes the terminator: a text of 5 characters needs a
    // buffer of 6, and the resize to the 5 copied drops the null again. The copied count is used
    // because the length asked for first may be larger than the real one.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return Utf8(text);
}

// The one thread that may show boxes. It stays 0, which is no thread's identifier, until
// InstallWin32AppMessageBox sets it.
DWORD g_appBoxThread = 0;

void ShowAppMessageBox(std::string_view text, void* /*context*/) {
    if (GetCurrentThreadId() != g_appBoxThread) {
        // The views need not end in a null, so each is printed with its length as the precision.
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kApplicationTitle.size()),
                     kApplicationTitle.data(), static_cast<int>(text.size()), text.data());
        return;
    }
    MessageBoxW(GetActiveWindow(), Utf16(UiTextLines(text)).c_str(),
                Utf16(kApplicationTitle).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// The heights of an owner-drawn list's closed field and rows: those the
// system gives a list that it draws itself, for the dialog's font. They are
// asked for while the list is created, before the dialog is initialised.
void MeasureListItem(HWND dialog, MEASUREITEMSTRUCT& item) {
    const HDC dc = GetDC(dialog);
    if (dc == nullptr) {
        return;  // the system's own guess stays
    }
    // A fresh DC has the system font selected, so the dialog's font must go in before measuring.
    // The old one goes back before the DC is released.
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    // An itemID of -1 asks for the closed field, other values for a row. With a font 16 px high
    // the field gets 14 and a row 16; the lower bound of 1 keeps a tiny font from giving a zero or
    // negative height.
    if (GetTextMetricsW(dc, &metrics)) {
        // The system adds 6 px of edges around the closed field and draws a
        // field of its own 2 px taller than the font; rows are the font's height.
        item.itemHeight = static_cast<UINT>(item.itemID == static_cast<UINT>(-1)
                                                ? std::max<LONG>(metrics.tmHeight - 2, 1)
                                                : metrics.tmHeight);
    }
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
}

}  // namespace

// Meant for any thread: SendMessageW blocks until the window's own thread has handled the message.
// A result of 0 can mean that the window has gone or that its handler returned 0.
intptr_t Win32WindowChannel::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Loaded once, so that the null check and the send use the same handle even if Detach runs in
    // between.
    const HWND window = m_window.load();
    if (window == nullptr) {
        return 0;
    }
    // A window destroyed meanwhile makes SendMessageW return 0 at once.
    return SendMessageW(window, message, wParam, lParam);
}

// Creates no window. An unknown templateId leaves m_template null, which RunModal and Open test
// before they use the bytes.
Win32DialogWindow::Win32DialogWindow(int templateId, HWND owner)
    : m_template(FindDialogTemplate(templateId)),
      m_owner(owner),
      m_channel(std::make_shared<Win32WindowChannel>()) {
    if (m_template != nullptr) {
        m_templateBytes = BuildDlgTemplate(*m_template);
    }
}

// The channel is detached first because other threads may still hold it through GetSafeHwnd and
// outlive this object.
Win32DialogWindow::~Win32DialogWindow() {
    m_channel->Detach();
    m_sink = nullptr;  // the sink may be gone already; the destruction's messages need none
    // A modal window is already destroyed when DialogBoxIndirectParamW returns, so only a modeless
    // one is left to destroy. DestroyWindow calls back into DialogProc and OnDestroyed before it
    // returns, which is why it must run here, while the members still exist.
    if (m_hwnd != nullptr && !m_modal) {
        DestroyWindow(m_hwnd);
    }
}

// Blocks until the window ends, and sink must live that long. The result is the code given to
// EndDialog; -1 also stands for an unknown template or a window that is already open.
int Win32DialogWindow::RunModal(WindowEventSink& sink) {
    if (m_template == nullptr || m_hwnd != nullptr) {
        return -1;
    }
    // Sink and mode are set before the call because WM_INITDIALOG arrives inside it, and the sink
    // may already call EndDialog there, which branches on m_modal.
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

// Returns while the window is still open, so sink must stay valid until the window is destroyed or
// this object is.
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
    // The sink may have ended the window from its OnInitDialog; a modeless window is then already
    // destroyed and its handle must not be shown.
    if (!m_ended) {
        ShowWindow(hwnd, SW_SHOW);
    }
    return true;
}

INT_PTR CALLBACK Win32DialogWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    // Here lParam is the this pointer that RunModal or Open passed as the creation parameter.
    // Storing it lets every later message find its object.
    if (message == WM_INITDIALOG) {
        auto* window = reinterpret_cast<Win32DialogWindow*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return window->OnInitDialog(hwnd);
    }
    // Sent while the controls are being created, before WM_INITDIALOG, so it is answered from the
    // dialog's handle alone, ahead of the lookup that would still find no object.
    if (message == WM_MEASUREITEM) {
        auto& item = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (item.CtlType != ODT_COMBOBOX) {
            return FALSE;
        }
        MeasureListItem(hwnd, item);
        // The TRUE returned by a dialog procedure only says that the message was handled; the
        // message's own result has to be stored in DWLP_MSGRESULT.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    Win32DialogWindow* window = WindowOf(hwnd);
    if (window == nullptr) {
        return FALSE;  // messages before WM_INITDIALOG (WM_SETFONT, ...)
    }
    // The last message a window receives, so this is where the object lets go of the handle.
    if (message == WM_NCDESTROY) {
        window->OnDestroyed();
        return FALSE;
    }
    return window->OnMessage(message, wParam, lParam);
}

// m_hwnd must be set before the sink is called, since the sink fills its controls through methods
// that do nothing without it. The window is also placed at its scale by then, so sizes the sink
// reads are the final ones.
INT_PTR Win32DialogWindow::OnInitDialog(HWND hwnd) {
    m_hwnd = hwnd;
    m_channel->Attach(hwnd);
    PlaceAtDisplayScale(hwnd, *m_template);
    // TRUE: the dialog manager gives the focus to the first tab stop.
    return m_sink->OnInitDialog() ? TRUE : FALSE;
}

// Runs however the window came to be destroyed, not only through EndDialog; m_endCode then keeps
// its earlier value. The menu keys were made for m_hwnd, so they are released while that handle is
// still set.
void Win32DialogWindow::OnDestroyed() {
    m_menuKeys.reset();
    // Timers end with the window; sends from now on return 0 at once.
    m_channel->Detach();
    SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
    m_hwnd = nullptr;
    m_ended = true;
}

// Returns what DialogProc hands to the dialog manager. Once the destructor has cleared m_sink,
// every message is left to the defaults.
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
        case WM_DRAWITEM:
            return OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        case WM_DEVICECHANGE:
            // Ports are announced to every top-level window as they come and
            // go; a node-tree change covers drivers that announce nothing.
            if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
                wParam == DBT_DEVNODES_CHANGED) {
                m_sink->OnPortsChanged();
            }
            if (m_hwnd != nullptr) {
                SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, TRUE);  // a query is granted
            }
            return TRUE;
        default:
            break;
    }
    // Tried only for messages the switch does not take. An empty result means that the message
    // carries no such bytes, and it goes on to the dialog manager.
    if (const auto bytes = HubBytesOf(message, wParam, lParam)) {
        m_sink->OnHubBytes(*bytes);
        return Handled(true);
    }
    return FALSE;
}

// BN_CLICKED is 0, the same value that accompanies menu commands and the IDOK or IDCANCEL made
// from Enter and Esc, so all of these reach the sink as clicks.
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
    // The sink is asked first: by returning true for IDOK or IDCANCEL it keeps the window open.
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

// Draws one row or the closed field of an owner-drawn list. The text comes from m_itemLabels, or
// from the list's own string where no label is stored for the item.
INT_PTR Win32DialogWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_COMBOBOX) {
        return FALSE;
    }
    std::wstring text;
    // An empty field is announced with itemID -1; it keeps an empty text, so only the background
    // is painted.
    if (static_cast<int>(item.itemID) >= 0) {
        const auto labels = m_itemLabels.find(static_cast<int>(item.CtlID));
        if (labels != m_itemLabels.end() && item.itemID < labels->second.size()) {
            const ItemLabels& shown = labels->second[item.itemID];
            text = (item.itemState & ODS_COMBOBOXEDIT) != 0 ? shown.closed : shown.row;
        } else {
            text = Utf16(GetLBText(static_cast<int>(item.CtlID), static_cast<int>(item.itemID)));
        }
    }
    // Disabled wins over selected: a greyed list shows its current item as grey text on the plain
    // window colour, without the highlight.
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    FillRect(item.hDC, &item.rcItem,
             GetSysColorBrush(selected && !disabled ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const int oldMode = SetBkMode(item.hDC, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(item.hDC, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                                                  : selected ? COLOR_HIGHLIGHTTEXT
                                                                             : COLOR_WINDOWTEXT));
    const HGDIOBJ oldFont = SelectObject(
        item.hDC, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    RECT area = item.rcItem;
    area.left += 2;
    area.right -= 2;
    // A name too long for the closed field keeps its end, which tells ports apart.
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    // The DC belongs to the system and is used again after this item, so font, colour and mode are
    // put back.
    SelectObject(item.hDC, oldFont);
    SetTextColor(item.hDC, oldColour);
    SetBkMode(item.hDC, oldMode);
    // Drawn last because DrawFocusRect inverts the pixels already there. ODS_NOFOCUSRECT is set
    // while the keyboard cues are hidden.
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
        DrawFocusRect(item.hDC, &item.rcItem);
    }
    return Handled(true);
}

// Measures the row labels, not the closed ones, since only the rows appear in the dropped list. It
// goes through all stored labels each time, so the width can also shrink when a list is filled
// again with shorter ones.
void Win32DialogWindow::FitDroppedWidth(int id) {
    const HWND list = Control(id);
    const auto labels = m_itemLabels.find(id);
    if (list == nullptr || labels == m_itemLabels.end()) {
        return;
    }
    const HDC dc = GetDC(list);
    if (dc == nullptr) {
        return;  // the list keeps its width
    }
    // Text extents depend on the selected font, so the list's own font is needed here, the one
    // OnDrawItem draws with.
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    for (const ItemLabels& item : labels->second) {
        SIZE size{};
        if (GetTextExtentPoint32W(dc, item.row.c_str(), static_cast<int>(item.row.size()), &size)) {
            widest = std::max(widest, size.cx);
        }
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    // The rows' margins, the list's edges and a scroll bar beside them.
    const LONG width =
        widest + 4 + 2 * GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXVSCROLL);
    // With a widest row of 200 px, an edge of 2 and a scroll bar of 17, the width is 200 + 4 + 4 +
    // 17 = 225. The first 4 matches the 2 px that OnDrawItem leaves on either side of the text.
    SendMessageW(list, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

// Turns the sink's answer into a dialog procedure's result. Messages that must answer TRUE, such
// as WM_DEVICECHANGE, write DWLP_MSGRESULT themselves. m_hwnd is checked because a handler may
// have destroyed a modeless window meanwhile.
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
    // BeginPaint also validates the invalid area; without it WM_PAINT would come again and again.
    // The DC is good only until EndPaint, so m_paintDc is set just for the sink's call.
    m_paintDc = BeginPaint(m_hwnd, &paint);
    m_sink->OnPaint();
    EndPaint(m_hwnd, &paint);
    m_paintDc = nullptr;
    return TRUE;
}

// The first code wins: a second call finds m_ended set or m_hwnd null and changes nothing.
void Win32DialogWindow::EndDialog(int code) {
    if (m_hwnd == nullptr || m_ended) {
        return;
    }
    m_endCode = code;
    // A modal window is only marked for its end here and m_hwnd stays set until WM_NCDESTROY, so
    // m_ended and the channel have to be updated at once. For a modeless window DestroyWindow runs
    // OnDestroyed before it returns, which does the same.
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

// A missing window or control gives CB_ERR, which is -1, just as a failing list message does, so
// callers cover both cases with one test for a negative result.
LRESULT Win32DialogWindow::SendToControl(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
    const HWND control = Control(id);
    return control == nullptr ? CB_ERR : SendMessageW(control, message, wParam, lParam);
}

// --- Lists ----------------------------------------------------------------

void Win32DialogWindow::ResetContent(int id) {
    SendToControl(id, CB_RESETCONTENT);
    // The labels are matched to items by position, so they must be emptied with the list;
    // otherwise new items could be drawn with old labels.
    if (const auto labels = m_itemLabels.find(id); labels != m_itemLabels.end()) {
        labels->second.clear();
    }
}

int Win32DialogWindow::AddString(int id, std::string_view text) {
    return AddLabelledString(id, text, text, text);
}

// Returns the item's index, or -1 when the list is missing or refuses the string. The list itself
// holds text, which is what GetLBText returns; the two labels affect only the drawing.
int Win32DialogWindow::AddLabelledString(int id, std::string_view text,
                                         std::string_view closedLabel, std::string_view rowLabel) {
    const std::wstring wide = Utf16(text);
    const LRESULT index =
        SendToControl(id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    if (index < 0) {
        return -1;
    }
    const HWND list = Control(id);
    // The system draws other lists from their own strings, so labels are kept only for owner-drawn
    // ones.
    if ((GetWindowLongW(list, GWL_STYLE) & CBS_OWNERDRAWFIXED) != 0) {
        std::vector<ItemLabels>& labels = m_itemLabels[id];
        // Grows the vector just far enough for the index: with 2 labels and index 3 it becomes 4
        // long, the skipped place holding empty labels. It never shrinks here.
        labels.resize(std::max(labels.size(), static_cast<size_t>(index) + 1));
        labels[static_cast<size_t>(index)] = {Utf16(closedLabel), Utf16(rowLabel)};
        FitDroppedWidth(id);
    }
    return static_cast<int>(index);
}

int Win32DialogWindow::SetCurSel(int id, int index) {
    // Windows clears the selection for a position past the end; Wine keeps
    // the old one, which a record's unknown position would then leave in
    // the form and the next SET would send. -1 clears it on both.
    if (index < 0 || index >= GetCount(id)) {
        // The result is not looked at, since CB_SETCURSEL returns CB_ERR for -1 even when it
        // succeeds. With 3 items, 0 to 2 select and 3 ends up here; a missing list counts 0 items,
        // so every index does.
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

// A missing list counts as empty, which lets SetCurSel reject any index for it.
int Win32DialogWindow::GetCount(int id) const {
    const LRESULT count = SendToControl(id, CB_GETCOUNT);
    return count < 0 ? 0 : static_cast<int>(count);
}

// Returns an empty string for an index outside the list as well as for an empty item.
std::string Win32DialogWindow::GetLBText(int id, int index) const {
    const LRESULT length = SendToControl(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length < 0) {
        return {};
    }
    // CB_GETLBTEXTLEN leaves out the terminator but CB_GETLBTEXT writes it, hence the extra
    // character, which the resize removes.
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

// Only the checked state gives 1; unchecked, indeterminate and a missing window all give 0.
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
    // USER_TIMER_MINIMUM is 10 ms, so a period of 0 or 1 becomes 10. With no callback given, the
    // ticks arrive as WM_TIMER and go to the sink's OnTimer.
    if (::SetTimer(m_hwnd, timerId, std::max<unsigned>(periodMs, USER_TIMER_MINIMUM), nullptr) ==
        0) {
        std::fprintf(stderr, "marovel: cannot start timer %llu (error %lu)\n",
                     static_cast<unsigned long long>(timerId),
                     static_cast<unsigned long>(GetLastError()));
    }
}

// Unlike SetTimer this does not test m_ended, so a sink can still stop its timers while a modal
// window is closing.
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
    // Zero means that no box was shown. A question is then answered with IDNO, so nothing goes
    // ahead that the user has not agreed to.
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

// Blocks until the inner dialog ends. That dialog is owned by this window, which is disabled
// meanwhile, and it lives on the stack, so sink is needed only for the length of the call.
int Win32DialogWindow::DoModal(int templateId, WindowEventSink& sink) {
    if (FindDialogTemplate(templateId) == nullptr) {
        return -1;
    }
    Win32DialogWindow dialog(templateId, m_hwnd);
    return dialog.RunModal(sink);
}

// --- Window chrome --------------------------------------------------------

bool Win32DialogWindow::HasSystemMenu() const {
    // FALSE asks for the menu the window uses; TRUE would reset it and lose the items added to it.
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
        // The tab puts the key names in the menu's right-hand column and is for display only;
        // m_menuKeys is what serves the keys. It is made once, with the first item that has a
        // shortcut, and kept even when inactive, so the failure is reported a single time for each
        // window.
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
        // The item is found by its command, not its position, so separators and added items do not
        // matter.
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
    // A client rectangle starts at 0, 0, so its right edge is the width, as its bottom is the
    // height in ClientHeight.
    return m_hwnd != nullptr && GetClientRect(m_hwnd, &client) ? client.right : 0;
}

int Win32DialogWindow::ClientHeight() const {
    RECT client{};
    return m_hwnd != nullptr && GetClientRect(m_hwnd, &client) ? client.bottom : 0;
}

int Win32DialogWindow::SystemIconSize() const {
    return GetSystemMetrics(SM_CXICON);
}

// Works only from within the sink's OnPaint; at other times m_paintDc is null and nothing is
// drawn.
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

// Must be called on the thread that is to show the boxes. The identifier is stored before the
// handler is registered, so the handler cannot run with it unset.
void InstallWin32AppMessageBox() {
    g_appBoxThread = GetCurrentThreadId();
    SetAppMessageBoxHandler(&ShowAppMessageBox, nullptr);
}

}  // namespace marovel
