// The write exchange (Set): send the form once, expect "OK" one tick later,
// then offer to restart the device.
//
//   t = 200 ms  step 0  close a link left open
//   t = 400 ms  step 1  open the port
//   t = 600 ms  step 2  send "SET " + record
//   t = 800 ms  step 3  "OK" seen? ask whether to restart; the timer then runs at 100 ms
//   +100 ms     step 4  send "RESET" (after Yes)
//   +100 ms     step 5  report the restart
#include "config/hub_config_record.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "ui/dlg_exchange_state.h"
#include "ui/marovel_dlg.h"
#include "ui/window_messages.h"

namespace marovel {

void CMarovelDlg::OnBnClickedSet() {
    // The frame is fixed here: edits made while the exchange runs are not sent.
    BuildRecordFromForm();
    StartExchange(ID_TIMER_SET);
}

void CMarovelDlg::SetExchangeStep() {
    switch (g_nExchangeStep) {
        case kStepCloseLeftover:
            CloseLeftoverLink();
            break;
        case kStepOpen:
            if (OpenLink()) {
                g_nExchangeStep = kStepSend;
            } else {
                OpenFailureEnding(ID_TIMER_SET);
            }
            break;
        case kStepSend:
            SendFrame(&g_SetFrame, sizeof g_SetFrame);
            break;
        case kStepCheck:
            if (g_bReplyOk == 1) {
                g_nExchangeStep = kStepSendReset;
                m_wnd.KillTimer(ID_TIMER_SET);
                if (m_wnd.ShowMessageBox(kTextRestartQuestion, kTitleQuestion, MB_YESNO) == IDNO) {
                    g_nExchangeStep = kStepEnded;
                }
                m_wnd.SetTimer(ID_TIMER_SET, kRestartPeriodMs);
            } else {
                ReportingEnding(ID_TIMER_SET, kTextSetFailed);
            }
            break;
        case kStepSendReset:
            SendFrame(kResetFrame, sizeof kResetFrame);
            break;
        case kStepReportRestart:
            // No reply is awaited for the restart.
            ReportingEnding(ID_TIMER_SET, kTextRestartDone);
            break;
        default:
            // After a declined restart: the link stays open until the next
            // exchange closes it.
            SilentEnding(ID_TIMER_SET);
            break;
    }
}

}  // namespace marovel
