// The main window's event table, its opening, system commands and painting.
#include "dialog/main_dialog.h"

#include <utility>

#include "dialog/about_dialog.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"

namespace marovel {

// The toolkit and the link are kept by reference and must outlive the dialog. The icon is loaded
// once here and serves the window icons, the minimised painting and OnQueryDragIcon.
MainDialog::MainDialog(WindowToolkit& wnd, SerialLink& link, PortListSource ports,
                       std::string initialPort)
    : m_wnd(wnd),
      m_link(link),
      m_icon(wnd.LoadIconResource(IDR_MAINFRAME)),
      m_listPorts(std::move(ports)),
      m_initialPort(std::move(initialPort)) {}

bool MainDialog::OnCommand(int controlId, ControlNotification code) {
    // One entry per control and notification; the rest get the defaults.
    struct Entry {
        int controlId;
        ControlNotification code;
        void (MainDialog::*handler)();
    };
    static constexpr Entry kCommands[] = {
        {IDC_SET, ControlNotification::kClicked, &MainDialog::OnSetClicked},
        {IDC_READ, ControlNotification::kClicked, &MainDialog::OnReadClicked},
        {IDC_RESTORE, ControlNotification::kClicked, &MainDialog::OnRestoreClicked},
        {IDC_PORT, ControlNotification::kDroppedDown, &MainDialog::OnPortDroppedDown},
        {IDC_MULTI_MASTER, ControlNotification::kClicked, &MainDialog::OnMultiMasterClicked},
    };
    // Identifier and notification must both match: a click on IDC_PORT, listed only for
    // kDroppedDown, finds no entry and returns false.
    for (const Entry& entry : kCommands) {
        if (entry.controlId == controlId && entry.code == code) {
            (this->*entry.handler)();
            return true;
        }
    }
    return false;
}

bool MainDialog::OnInitDialog() {
    if (m_wnd.HasSystemMenu()) {
        // The profile file items, then the About item last.
        m_wnd.AppendSystemMenuSeparator();
        m_wnd.AppendSystemMenuItem(IDM_SAVEPROFILE, LoadResourceString(IDS_SAVEPROFILE));
        m_wnd.AppendSystemMenuItem(IDM_LOADPROFILE, LoadResourceString(IDS_LOADPROFILE));
        const std::string_view aboutItem = LoadResourceString(IDS_ABOUTBOX);
        // The separator is added only together with its item, so an empty text leaves no separator
        // at the end of the menu.
        if (!aboutItem.empty()) {
            m_wnd.AppendSystemMenuSeparator();
            m_wnd.AppendSystemMenuItem(IDM_ABOUTBOX, aboutItem);
        }
    }
    m_wnd.SetIcon(m_icon, true);
    m_wnd.SetIcon(m_icon, false);

    // The list is filled first because InitialPortIndex searches the entries it holds.
    RefreshPortList();
    m_wnd.SetCurSel(IDC_PORT, InitialPortIndex());
    RestoreFactoryValues();
    // This must stay after RestoreFactoryValues, which would otherwise overwrite what the profile
    // put in the form.
    if (!m_startProfile.empty()) {
        LoadProfile(m_startProfile);
    }
    return true;  // the focus goes to the first tab stop, "关闭"
}

// Finds the first entry whose text equals m_initialPort exactly. An empty name, or one not in the
// list, falls back to the first entry.
int MainDialog::InitialPortIndex() const {
    if (!m_initialPort.empty()) {
        for (int i = 0; i < m_wnd.GetCount(IDC_PORT); ++i) {
            if (m_wnd.GetLBText(IDC_PORT, i) == m_initialPort) {
                return i;
            }
        }
    }
    return 0;  // with an empty list nothing is selected
}

bool MainDialog::OnSysCommand(unsigned commandId, intptr_t position) {
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // comparing: 0xF012 is matched as 0xF010. A menu identifier handled here must therefore have
    // those bits clear, or its case is never reached. The default branch passes the unmasked
    // commandId on.
    switch (commandId & 0xFFF0) {
        case IDM_ABOUTBOX: {
            AboutDialog about;
            m_wnd.DoModal(IDD_ABOUTBOX, about);
            break;
        }
        case IDM_SAVEPROFILE:
            SaveProfileToFile();
            break;
        case IDM_LOADPROFILE:
            LoadProfileFromFile();
            break;
        default:
            m_wnd.DefaultSysCommand(commandId, position);
            break;
    }
    return true;
}

bool MainDialog::OnPaint() {
    if (!m_wnd.IsIconic()) {
        m_wnd.DefaultPaint();
        return true;
    }
    // Minimised: the icon centred in the client area.
    const int cx = m_wnd.SystemIconSize();
    const int cy = m_wnd.SystemIconSize();
    // Adding 1 rounds an odd remainder up: a client width of 37 with a 32-pixel icon gives (37 -
    // 32 + 1) / 2 = 3, while a width of 36 gives 2.
    const int x = (m_wnd.ClientWidth() - cx + 1) / 2;
    const int y = (m_wnd.ClientHeight() - cy + 1) / 2;
    m_wnd.DrawIcon(x, y, m_icon);
    return true;
}

IconHandle MainDialog::OnQueryDragIcon() {
    return m_icon;
}

}  // namespace marovel
