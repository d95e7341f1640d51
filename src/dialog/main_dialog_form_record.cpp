// Moving a configuration record between the form and bytes: the window's
// controls to form values and back, and the codec for the bytes. Neither
// direction validates: numbers are cut to 16 bits, a list without a selection
// travels as FF, a position past its list leaves the list without one.
#include "config/choice_lists.h"
#include "config/record_codec.h"
#include "dialog/form_controls.h"
#include "dialog/main_dialog.h"
#include "res/resource_ids.h"

namespace marovel {

namespace {

constexpr int kFieldIds[] = {IDC_FORWARD_INTERVAL, IDC_FRAME_TIMEOUT, IDC_SLAVE_TIMEOUT};

std::array<int*, 4> Positions(PortPositions& port) {
    return {&port.baud, &port.dataBits, &port.stopBits, &port.parity};
}

}  // namespace

FormValues ReadFormValues(const WindowToolkit& wnd) {
    FormValues values;
    for (int p = 0; p < kPortCount; ++p) {
        const auto positions = Positions(values.ports[static_cast<size_t>(p)]);
        for (int k = 0; k < 4; ++k) {
            *positions[static_cast<size_t>(k)] = wnd.GetCurSel(FormatListId(p, k));
        }
    }
    values.forwardInterval = wnd.GetDlgItemInt(IDC_FORWARD_INTERVAL);
    values.frameTimeout = wnd.GetDlgItemInt(IDC_FRAME_TIMEOUT);
    values.multiMaster = wnd.GetCheck(IDC_MULTI_MASTER) != 0;
    // Read whether or not the field is enabled.
    values.slaveTimeout = wnd.GetDlgItemInt(IDC_SLAVE_TIMEOUT);
    return values;
}

void ShowFormValues(WindowToolkit& wnd, FormValues values) {
    // The twenty lists in identifier order, then the fields, then the box
    // with the field it governs.
    for (int p = 0; p < kPortCount; ++p) {
        const auto positions = Positions(values.ports[static_cast<size_t>(p)]);
        for (int k = 0; k < 4; ++k) {
            wnd.SetCurSel(FormatListId(p, k), *positions[static_cast<size_t>(k)]);
        }
    }
    const int numbers[] = {values.forwardInterval, values.frameTimeout, values.slaveTimeout};
    for (size_t i = 0; i < std::size(kFieldIds); ++i) {
        wnd.SetDlgItemInt(kFieldIds[i], numbers[i]);
    }
    wnd.SetCheck(IDC_MULTI_MASTER, values.multiMaster ? 1 : 0);
    wnd.EnableWindow(IDC_SLAVE_TIMEOUT, values.multiMaster);
}

SetFrame MainDialog::BuildRecordFromForm() const {
    return MakeSetFrame(EncodeRecord(ReadFormValues(m_wnd)));
}

void MainDialog::ApplyRecordToForm(std::span<const uint8_t, kRecordSize> record) {
    ShowFormValues(m_wnd, DecodeRecord(RecordFromBytes(record)));
}

}  // namespace marovel
