// What the Set and Read exchanges share: the start, the timer dispatch, the
// step actions, the three endings and the reply interpreter.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "config/hub_config_record.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "res/ui_language.h"
#include "ui/dlg_exchange_state.h"
#include "ui/marovel_dlg.h"
#include "ui/window_messages.h"
#include "ui/window_rx_sink.h"

namespace marovel {

uint32_t g_nExchangeStep = 0;
int g_bReplyOk = 0;
uint32_t g_nGetRetries = 0;
uint8_t g_ReplyBuffer[kReplyBufferSize] = {};
uint32_t g_nReplyLength = 0;
int g_bRecordShown = 0;

void CMarovelDlg::StartExchange(int kind) {
    m_wnd.SetTimer(kind, kExchangePeriodMs);
    g_nExchangeStep = kStepCloseLeftover;
    g_nReplyLength = 0;
    g_bRecordShown = 0;
    m_nExchangeKind = kind;
    EnableWhileIdle(false);
}

void CMarovelDlg::OnTimer(uintptr_t nIDEvent) {
    // One tick performs exactly one step.
    if (nIDEvent == ID_TIMER_SET) {
        SetExchangeStep();
    } else if (nIDEvent == ID_TIMER_GET) {
        GetExchangeStep();
    }
}

void CMarovelDlg::EnableWhileIdle(bool enable) {
    m_wnd.EnableWindow(IDC_SET, enable);
    m_wnd.EnableWindow(IDC_READ, enable);
    m_wnd.EnableWindow(IDC_RESTORE, enable);
    // Otherwise the exchange's notice could pop up over a file dialog, and a
    // profile loaded into the form would race the record a Read puts there.
    m_wnd.EnableSystemMenuItem(IDM_SAVEPROFILE, enable);
    m_wnd.EnableSystemMenuItem(IDM_LOADPROFILE, enable);
}

void CMarovelDlg::CloseLeftoverLink() {
    if (m_link.IsOpen()) {
        m_link.Close();
    }
    g_nExchangeStep = kStepOpen;
}

bool CMarovelDlg::OpenLink() {
    // A list without a selection (emptied by a drop-down and closed without a
    // pick) names no port: that is an open that fails, and nothing is opened.
    const int selected = m_wnd.GetCurSel(IDC_PORT);
    if (selected < 0) {
        m_openFailureReason = kTextNoPortSelected;
        std::fprintf(stderr, "marovel: no serial port selected\n");
        return false;
    }
    const std::string portName = m_wnd.GetLBText(IDC_PORT, selected);
    if (m_link.Open(HubLinkSettings(WindowRxSink(m_wnd.GetSafeHwnd())), portName)) {
        return true;
    }
    // Retrying cannot help a user who lacks the permission or whose port is
    // held elsewhere: the notice says why, and so does the log.
    const LinkFailure& failure = m_link.LastFailure();
    m_openFailureReason = LinkFailureText(failure, CurrentUiLanguage() == UiLanguage::kEnglish
                                                       ? TextLanguage::kEnglish
                                                       : TextLanguage::kChinese);
    std::fprintf(stderr, "marovel: cannot open %s: %s\n", portName.c_str(),
                 LinkFailureText(failure, TextLanguage::kEnglish).c_str());
    return false;
}

void CMarovelDlg::SendFrame(const void* bytes, uint32_t count) {
    // Cleared before the bytes go out, so a reply that completes after the
    // send is not lost to the clearing.
    g_bReplyOk = 0;
    m_link.Write(std::span(static_cast<const uint8_t*>(bytes), count));
    ++g_nExchangeStep;
}

void CMarovelDlg::ReportingEnding(int kind, const char* text) {
    m_link.Close();
    m_wnd.KillTimer(kind);
    m_wnd.ShowMessageBox(text, kTitleNotice, MB_OK);
    EnableWhileIdle(true);
    g_nExchangeStep = kStepEnded;
}

void CMarovelDlg::OpenFailureEnding(int kind) {
    m_wnd.KillTimer(kind);
    g_nExchangeStep = kStepCloseLeftover;
    std::string text = kTextOpenFailed;
    if (!m_openFailureReason.empty()) {
        text += '\n';
        text += m_openFailureReason;
    }
    m_wnd.ShowMessageBox(text, kTitleNotice, MB_OK);
    EnableWhileIdle(true);
}

void CMarovelDlg::SilentEnding(int kind) {
    m_wnd.KillTimer(kind);
    g_nExchangeStep = kStepCloseLeftover;
    EnableWhileIdle(true);
}

intptr_t CMarovelDlg::OnHubRx(uintptr_t wParam, intptr_t lParam) {
    if (wParam != 1) {
        return 0;
    }
    const auto* block = reinterpret_cast<const RxBlock*>(lParam);
    const std::span<const uint8_t> bytes(block->data, std::min(block->length, kRxBlockCapacity));
    // Interpreted under the kind of the most recent exchange, also after it
    // has ended.
    const AwaitedReply awaited = m_nExchangeKind == ID_TIMER_SET   ? AwaitedReply::kOk
                                 : m_nExchangeKind == ID_TIMER_GET ? AwaitedReply::kRecord
                                                                   : AwaitedReply::kNothing;
    switch (AppendReply(g_ReplyBuffer, g_nReplyLength, bytes, awaited)) {
        case ReplyVerdict::kOk:
            g_bReplyOk = 1;
            break;
        case ReplyVerdict::kNotOk:
            g_bReplyOk = 0;
            break;
        case ReplyVerdict::kRecord:
            g_bReplyOk = 1;
            g_bRecordShown = 1;
            ApplyRecordToForm(g_ReplyBuffer);
            break;
        case ReplyVerdict::kNone:
            break;
    }
    return 0;
}

}  // namespace marovel
