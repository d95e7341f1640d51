// The Set and Read exchanges as the window runs them: the buttons start the
// engine's exchange, the window's timer ticks and the reader's deliveries
// go to the engine, and the window carries out what the engine returns, in
// order: the link, the timer, the boxes, the form and the buttons.
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "config/record_codec.h"
#include "dialog/exchange_notices.h"
#include "dialog/main_dialog.h"
#include "res/resource_ids.h"
#include "res/ui_language.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_rx_sink.h"

namespace marovel {

void MainDialog::OnSetClicked() {
    // The frame is fixed here: edits made while the exchange runs are not sent.
    CarryOut(m_engine.StartSet(BuildRecordFromForm()));
}

void MainDialog::OnReadClicked() {
    CarryOut(m_engine.StartRead());
}

void MainDialog::OnTimer(uintptr_t timerId) {
    CarryOut(m_engine.OnTimer(timerId));
}

void MainDialog::OnHubBytes(std::span<const uint8_t> bytes) {
    CarryOut(m_engine.OnBytes(bytes));
}

void MainDialog::CarryOut(const Actions& actions) {
    for (const Action& action : actions) {
        std::visit(
            [this](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, ClosePort>) {
                    m_link.Close();
                } else if constexpr (std::is_same_v<A, OpenPort>) {
                    CarryOut(m_engine.OnOpened(OpenLink()));
                } else if constexpr (std::is_same_v<A, SendFrame>) {
                    // A write that fails shows as a missing reply at the check.
                    m_link.Write(a.bytes);
                } else if constexpr (std::is_same_v<A, StartTimer>) {
                    m_wnd.SetTimer(a.id, static_cast<unsigned>(a.period.count()));
                } else if constexpr (std::is_same_v<A, StopTimer>) {
                    m_wnd.KillTimer(a.id);
                } else if constexpr (std::is_same_v<A, ShowNotice>) {
                    std::string text(NoticeText(a.notice));
                    if (a.notice == Notice::kOpenFailed && !m_openFailureReason.empty()) {
                        text += '\n';
                        text += m_openFailureReason;
                    }
                    m_wnd.ShowMessageBox(text, kTitleNotice, MB_OK);
                } else if constexpr (std::is_same_v<A, AskRestart>) {
                    const int answer =
                        m_wnd.ShowMessageBox(kTextRestartQuestion, kTitleQuestion, MB_YESNO);
                    // Any answer but No counts as Yes.
                    CarryOut(m_engine.OnRestartAnswer(answer != IDNO));
                } else if constexpr (std::is_same_v<A, ApplyRecord>) {
                    ApplyRecordToForm(a.record);
                } else if constexpr (std::is_same_v<A, EnableIdleControls>) {
                    EnableWhileIdle(a.enable);
                }
                // WakeAt, Listening, Unanswered and Done are marovel-cli's:
                // the window's exchanges step on its timer.
            },
            action);
    }
}

void MainDialog::EnableWhileIdle(bool enable) {
    m_wnd.EnableWindow(IDC_SET, enable);
    m_wnd.EnableWindow(IDC_READ, enable);
    m_wnd.EnableWindow(IDC_RESTORE, enable);
    // Otherwise the exchange's notice could pop up over a file dialog, and a
    // profile loaded into the form would race the record a Read puts there.
    m_wnd.EnableSystemMenuItem(IDM_SAVEPROFILE, enable);
    m_wnd.EnableSystemMenuItem(IDM_LOADPROFILE, enable);
}

bool MainDialog::OpenLink() {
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

}  // namespace marovel
