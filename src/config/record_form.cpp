// Moving a configuration record between the form and bytes. Neither
// direction validates: numbers are cut to 16 bits, a list without a selection
// travels as FF, a position past its list leaves the list without one.
#include <cstring>

#include "config/choice_lists.h"
#include "config/hub_config_record.h"
#include "res/resource_ids.h"
#include "ui/marovel_dlg.h"

namespace marovel {

SetFrame g_SetFrame{};

namespace {

uint8_t& IndexByte(PortFormat& port, int k) {
    uint8_t* fields[4] = {&port.baudIndex, &port.dataBitsIndex, &port.stopBitsIndex,
                          &port.parityIndex};
    return *fields[k];
}

}  // namespace

void CMarovelDlg::BuildRecordFromForm() {
    HubConfigRecord& record = g_SetFrame.record;
    std::memcpy(g_SetFrame.command, kSetCommand, sizeof kSetCommand);
    // Low 16 bits, two's complement: 70000 travels as 4464, -1 as 65535.
    Put16(record.frameTimeout, static_cast<uint16_t>(m_wnd.GetDlgItemInt(IDC_FRAME_TIMEOUT)));
    Put16(record.forwardInterval, static_cast<uint16_t>(m_wnd.GetDlgItemInt(IDC_FORWARD_INTERVAL)));
    Put16(record.multiMaster, m_wnd.GetCheck(IDC_MULTI_MASTER) != 0 ? 1 : 0);
    // Sent whether or not the field is enabled.
    Put16(record.slaveTimeout, static_cast<uint16_t>(m_wnd.GetDlgItemInt(IDC_SLAVE_TIMEOUT)));
    for (int p = 0; p < kPortCount; ++p) {
        for (int k = 0; k < 4; ++k) {
            // No selection (-1) travels as FF.
            IndexByte(PortAt(record, p), k) =
                static_cast<uint8_t>(m_wnd.GetCurSel(FormatListId(p, k)) & 0xFF);
        }
    }
}

void CMarovelDlg::ApplyRecordToForm(const uint8_t* bytes) {
    HubConfigRecord record;
    std::memcpy(&record, bytes, sizeof record);
    for (int p = 0; p < kPortCount; ++p) {
        for (int k = 0; k < 4; ++k) {
            m_wnd.SetCurSel(FormatListId(p, k), IndexByte(PortAt(record, p), k));
        }
    }
    m_wnd.SetDlgItemInt(IDC_FORWARD_INTERVAL, Get16(record.forwardInterval));
    m_wnd.SetDlgItemInt(IDC_FRAME_TIMEOUT, Get16(record.frameTimeout));
    m_wnd.SetDlgItemInt(IDC_SLAVE_TIMEOUT, Get16(record.slaveTimeout));
    const bool multiMaster = Get16(record.multiMaster) != 0;
    m_wnd.SetCheck(IDC_MULTI_MASTER, multiMaster ? 1 : 0);
    m_wnd.EnableWindow(IDC_SLAVE_TIMEOUT, multiMaster);
}

}  // namespace marovel
