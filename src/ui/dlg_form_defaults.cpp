// The configuration form: factory values and the multi-master rule.
#include <cstdio>

#include "config/choice_lists.h"
#include "config/hub_config_record.h"
#include "res/resource_ids.h"
#include "ui/marovel_dlg.h"

namespace marovel {

void CMarovelDlg::RestoreFactoryValues() {
    // Lists are emptied first so that running this twice never duplicates items.
    for (int k = 0; k < 4; ++k) {
        for (int p = 0; p < kPortCount; ++p) {
            m_wnd.ResetContent(FormatListId(p, k));
        }
    }
    m_wnd.SetCheck(IDC_MULTI_MASTER, 0);
    m_wnd.EnableWindow(IDC_SLAVE_TIMEOUT, false);

    for (uint32_t rate : g_BaudRates) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(rate));
        for (int p = 0; p < kPortCount; ++p) {
            m_wnd.AddString(FormatListId(p, 0), text);
        }
    }
    for (int p = 0; p < kPortCount; ++p) {
        m_wnd.SetCurSel(FormatListId(p, 0), kFactoryBaudIndex);
    }
    for (int p = 0; p < kPortCount; ++p) {
        for (std::string_view item : kDataBitsList) {
            m_wnd.AddString(FormatListId(p, 1), item);
        }
        m_wnd.SetCurSel(FormatListId(p, 1), kFactoryDataBitsIndex);
    }
    for (int p = 0; p < kPortCount; ++p) {
        for (std::string_view item : kStopBitsList) {
            m_wnd.AddString(FormatListId(p, 2), item);
        }
        m_wnd.SetCurSel(FormatListId(p, 2), kFactoryStopBitsIndex);
    }
    for (int p = 0; p < kPortCount; ++p) {
        for (std::string_view item : kParityList) {
            m_wnd.AddString(FormatListId(p, 3), item);
        }
        m_wnd.SetCurSel(FormatListId(p, 3), kFactoryParityIndex);
    }

    m_wnd.SetWindowText(IDC_FORWARD_INTERVAL, kFactoryForwardInterval);
    m_wnd.SetWindowText(IDC_FRAME_TIMEOUT, kFactoryFrameTimeout);
    m_wnd.SetWindowText(IDC_SLAVE_TIMEOUT, kFactorySlaveTimeout);
}

void CMarovelDlg::OnBnClickedRestore() {
    RestoreFactoryValues();
}

void CMarovelDlg::OnBnClickedMultiMaster() {
    // The slave timeout is editable exactly while multi-master mode is on;
    // its text is left as the user typed it.
    m_wnd.EnableWindow(IDC_SLAVE_TIMEOUT, m_wnd.GetCheck(IDC_MULTI_MASTER) != 0);
}

}  // namespace marovel
