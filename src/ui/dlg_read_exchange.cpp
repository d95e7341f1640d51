// The read exchange (Read): send "GET" until a complete record has arrived,
// at most 20 times, 400 ms apart. The reply interpreter shows the record the
// moment it completes; the step after only reports it.
//
//   t = 200 ms        step 0  close a link left open
//   t = 400 ms        step 1  open the port
//   t = 400k + 200    step 2  k-th "GET"
//   t = 400k + 400    step 3  k-th check; the 20th without a record fails (8400 ms)
//   t = 400k + 600    step 5  report success (1000 ms when the first GET is answered)
#include "config/hub_config_record.h"
#include "ui/dlg_exchange_state.h"
#include "link/serial_link.h"
#include "ui/marovel_dlg.h"

namespace marovel {

void CMarovelDlg::OnBnClickedRead() {
    StartExchange(ID_TIMER_GET);
}

void CMarovelDlg::GetExchangeStep() {
    switch (g_nExchangeStep) {
        case kStepCloseLeftover:
            CloseLeftoverLink();
            break;
        case kStepOpen:
            if (OpenLink()) {
                g_nGetRetries = 0;
                g_nExchangeStep = kStepSend;
            } else {
                OpenFailureEnding(ID_TIMER_GET);
            }
            break;
        case kStepSend:
            if (g_bRecordShown) {
                // The record came after its check had failed: the form shows
                // it already, so the next check reports success instead of a
                // GET that would clear the flag for good.
                g_nExchangeStep = kStepCheck;
            } else {
                SendFrame(kGetFrame, sizeof kGetFrame);
            }
            break;
        case kStepCheck:
            if (g_bReplyOk == 1) {
                g_nGetRetries = 0;
                g_nExchangeStep = kStepReportRead;
            } else if (++g_nGetRetries < kMaxGetSends) {
                g_nExchangeStep = kStepSend;
            } else {
                ReportingEnding(ID_TIMER_GET, kTextReadFailed);
            }
            break;
        case kStepPassedOver:
            g_nExchangeStep = kStepReportRead;
            break;
        case kStepReportRead:
            ReportingEnding(ID_TIMER_GET, kTextReadDone);
            break;
        default:
            m_link.Close();
            SilentEnding(ID_TIMER_GET);
            break;
    }
}

}  // namespace marovel
