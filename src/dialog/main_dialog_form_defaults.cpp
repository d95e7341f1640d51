// The configuration form: factory values and the multi-master rule.
#include <cstdio>

#include "config/choice_lists.h"
#include "config/form_values.h"
#include "config/hub_config_record.h"
#include "dialog/form_controls.h"
#include "dialog/main_dialog.h"
#include "res/resource_ids.h"

namespace marovel {

void MainDialog::RestoreFactoryValues() {
    constexpr FormValues kFactory = FactoryFormValues();
    // Lists are emptied first so that running this twice never duplicates items.
    for (int k = 0; k < 4; ++k) {
        for (int p = 0; p < kPortCount; ++p) {
            m_wnd.ResetContent(FormatListId(p, k));
        }
    }
    m_wnd.SetCheck(IDC_MULTI_MASTER, 0);
    m_wnd.EnableWindow(IDC_SLAVE_TIMEOUT, false);

    for (uint32_t rate : kBaudRateList) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(rate));
        for (int p = 0; p < kPortCount; ++p) {
            m_wnd.AddString(FormatListId(p, 0), text);
        }
    }
    for (int p = 0; p < kPortCount; ++p) {
        m_wnd.SetCurSel(FormatListId(p, 0), kFactory.ports[p].baud);
    }
    for (int p = 0; p < kPortCount; ++p) {
        for (std::string_view item : kDataBitsList) {
            m_wnd.AddString(FormatListId(p, 1), item);
        }
        m_wnd.SetCurSel(FormatListId(p, 1), kFactory.ports[p].dataBits);
    }
    for (int p = 0; p < kPortCount; ++p) {
        for (std::string_view item : kStopBitsList) {
            m_wnd.AddString(FormatListId(p, 2), item);
        }
        m_wnd.SetCurSel(FormatListId(p, 2), kFactory.ports[p].stopBits);
    }
    for (int p = 0; p < kPortCount; ++p) {
        for (std::string_view item : kParityList) {
            m_wnd.AddString(FormatListId(p, 3), item);
        }
        m_wnd.SetCurSel(FormatListId(p, 3), kFactory.ports[p].parity);
    }

    m_wnd.SetDlgItemInt(IDC_FORWARD_INTERVAL, kFactory.forwardInterval);
    m_wnd.SetDlgItemInt(IDC_FRAME_TIMEOUT, kFactory.frameTimeout);
    m_wnd.SetDlgItemInt(IDC_SLAVE_TIMEOUT, kFactory.slaveTimeout);
}

void MainDialog::OnRestoreClicked() {
    RestoreFactoryValues();
}

void MainDialog::OnMultiMasterClicked() {
    // The slave timeout is editable exactly while multi-master mode is on;
    // its text is left as the user typed it.
    m_wnd.EnableWindow(IDC_SLAVE_TIMEOUT, m_wnd.GetCheck(IDC_MULTI_MASTER) != 0);
}

}  // namespace marovel
