// The main window's event table, its opening, system commands and painting.
#include "ui/marovel_dlg.h"

#include <utility>

#include "link/serial_link.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "ui/about_dlg.h"
#include "ui/window_messages.h"

namespace marovel {
namespace {

using Handler = intptr_t (*)(CMarovelDlg& dlg, uintptr_t wParam, intptr_t lParam);

// One entry per event. For WM_COMMAND the notification code and the control
// identifier must match too.
struct EventEntry {
    uint32_t message;
    uint16_t code;
    int controlId;
    // A plain function pointer: each lambda in the table captures nothing, so it converts to one
    // and adapts the shared signature to the arguments its member function takes.
    Handler handler;
};

// WindowProc searches this table from the top and stops at the first match, so a new handler takes
// effect only once it has an entry here. The code and control columns are compared for WM_COMMAND
// alone; the zeros in the other rows are never looked at.
constexpr EventEntry kEventTable[] = {
    {WM_SYSCOMMAND, 0, 0,
     [](CMarovelDlg& d, uintptr_t w, intptr_t l) -> intptr_t {
         d.OnSysCommand(static_cast<uint32_t>(w), l);
         return 0;
     }},
    {WM_PAINT, 0, 0,
     [](CMarovelDlg& d, uintptr_t, intptr_t) -> intptr_t {
         d.OnPaint();
         return 0;
     }},
    {WM_QUERYDRAGICON, 0, 0,
     [](CMarovelDlg& d, uintptr_t, intptr_t) -> intptr_t {
         // For this message the icon handle is itself the answer, so it goes back as the result
         // instead of 0.
         return reinterpret_cast<intptr_t>(d.OnQueryDragIcon());
     }},
    {WM_HUB_RX, 0, 0,
     [](CMarovelDlg& d, uintptr_t w, intptr_t l) -> intptr_t { return d.OnHubRx(w, l); }},
    {WM_TIMER, 0, 0,
     [](CMarovelDlg& d, uintptr_t w, intptr_t) -> intptr_t {
         d.OnTimer(w);
         return 0;
     }},
    {WM_COMMAND, BN_CLICKED, IDC_SET,
     [](CMarovelDlg& d, uintptr_t, intptr_t) -> intptr_t {
         d.OnBnClickedSet();
         return 0;
     }},
    {WM_COMMAND, BN_CLICKED, IDC_READ,
     [](CMarovelDlg& d, uintptr_t, intptr_t) -> intptr_t {
         d.OnBnClickedRead();
         return 0;
     }},
    {WM_COMMAND, BN_CLICKED, IDC_RESTORE,
     [](CMarovelDlg& d, uintptr_t, intptr_t) -> intptr_t {
         d.OnBnClickedRestore();
         return 0;
     }},
    {WM_COMMAND, CBN_DROPDOWN, IDC_PORT,
     [](CMarovelDlg& d, uintptr_t, intptr_t) -> intptr_t {
         d.OnCbnDropdownPort();
         return 0;
     }},
    {WM_COMMAND, BN_CLICKED, IDC_MULTI_MASTER,
     [](CMarovelDlg& d, uintptr_t, intptr_t) -> intptr_t {
         d.OnBnClickedMultiMaster();
         return 0;
     }},
};

}  // namespace

// The window toolkit and the link are held by reference, not owned, so both must outlive this
// object.
CMarovelDlg::CMarovelDlg(WindowToolkit& wnd, SerialLink& link, PortListSource ports,
                         std::string initialPort)
    : m_wnd(wnd),
      m_link(link),
      m_hIcon(wnd.LoadIconResource(IDR_MAINFRAME)),
      m_listPorts(std::move(ports)),
      m_initialPort(std::move(initialPort)) {}

// Returns true with the handler's value in result, or false with result untouched when no entry
// fits.
bool CMarovelDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam,
                             intptr_t& result) {
    for (const EventEntry& entry : kEventTable) {
        if (entry.message != message) {
            continue;
        }
        // A drop-down of the port list carries 7 in the high word and IDC_PORT in the low one.
        // Another notification from the same control differs in the high word, fits no entry and
        // ends as not handled.
        if (message == WM_COMMAND &&
            (CommandCode(wParam) != entry.code || CommandControlId(wParam) != entry.controlId)) {
            continue;
        }
        result = entry.handler(*this, wParam, lParam);
        return true;
    }
    return false;
}

bool CMarovelDlg::OnInitDialog() {
    if (m_wnd.HasSystemMenu()) {
        // The profile file items, then the About item last.
        m_wnd.AppendSystemMenuSeparator();
        m_wnd.AppendSystemMenuItem(IDM_SAVEPROFILE, LoadResourceString(IDS_SAVEPROFILE));
        m_wnd.AppendSystemMenuItem(IDM_LOADPROFILE, LoadResourceString(IDS_LOADPROFILE));
        const std::string_view aboutItem = LoadResourceString(IDS_ABOUTBOX);
        // Without a text for the About item its separator is left out too, so the menu does not
        // end in a bare line.
        if (!aboutItem.empty()) {
            m_wnd.AppendSystemMenuSeparator();
            m_wnd.AppendSystemMenuItem(IDM_ABOUTBOX, aboutItem);
        }
    }
    m_wnd.SetIcon(m_hIcon, true);
    m_wnd.SetIcon(m_hIcon, false);

    // The order matters: InitialPortIndex searches the filled list, and a start profile is loaded
    // over the factory values, which would otherwise overwrite it.
    RefreshPortList();
    m_wnd.SetCurSel(IDC_PORT, InitialPortIndex());
    RestoreFactoryValues();
    if (!m_startProfile.empty()) {
        LoadProfile(m_startProfile);
    }
    return true;  // the focus goes to the first tab stop, "关闭"
}

// Position of the wanted port, compared as exact text. No wanted port, or one that is not listed,
// gives the first entry.
int CMarovelDlg::InitialPortIndex() const {
    if (!m_initialPort.empty()) {
        for (int i = 0; i < m_wnd.GetCount(IDC_PORT); ++i) {
            if (m_wnd.GetLBText(IDC_PORT, i) == m_initialPort) {
                return i;
            }
        }
    }
    return 0;  // with an empty list nothing is selected
}

void CMarovelDlg::OnSysCommand(uint32_t nID, intptr_t lParam) {
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // comparing: 0xF012 is matched as 0xF010. The menu identifiers must therefore have those bits
    // clear. The default branch passes on the unmasked value.
    switch (nID & 0xFFF0) {
        case IDM_ABOUTBOX: {
            CAboutDlg about;
            m_wnd.DoModal(IDD_ABOUTBOX, about);
            return;
        }
        case IDM_SAVEPROFILE:
            SaveProfileToFile();
            return;
        case IDM_LOADPROFILE:
            LoadProfileFromFile();
            return;
        default:
            m_wnd.DefaultSysCommand(nID, lParam);
            return;
    }
}

void CMarovelDlg::OnPaint() {
    if (!m_wnd.IsIconic()) {
        m_wnd.DefaultPaint();
        return;
    }
    // Minimised: the icon centred in the client area.
    const int cx = m_wnd.SystemIconSize();
    const int cy = m_wnd.SystemIconSize();
    // The added 1 rounds an odd gap up: a client width of 35 with a 32 pixel icon gives (35 - 32 +
    // 1) / 2 = 2.
    const int x = (m_wnd.ClientWidth() - cx + 1) / 2;
    const int y = (m_wnd.ClientHeight() - cy + 1) / 2;
    m_wnd.DrawIcon(x, y, m_hIcon);
}

IconHandle CMarovelDlg::OnQueryDragIcon() {
    return m_hIcon;
}

}  // namespace marovel
