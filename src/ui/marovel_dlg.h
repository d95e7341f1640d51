// CMarovelDlg: the main window's logic.
//
// The window itself (controls, timers, boxes) belongs to a WindowToolkit; this
// class is its event table and handlers, and reaches the controls only
// through toolkit operations by identifier, and the device only through the
// SerialLink it is handed. Its member functions are defined by subject:
//   marovel_dlg.cpp           event table, opening, system commands, painting
//   dlg_form_defaults.cpp     factory values and the multi-master rule
//   dlg_form_record.cpp       form <-> form values <-> configuration record
//   dlg_profile_file.cpp      the form saved to and loaded from a profile file
//   dlg_port_list.cpp         the port list
//   dlg_exchange.cpp          what the Set and Read exchanges share, and the
//                             reply interpreter's wrapper (OnHubRx)
//   dlg_write_exchange.cpp    the Set exchange's steps
//   dlg_read_exchange.cpp     the Read exchange's steps
#pragma once

#include <cstdint>
#include <string>

#include "config/form_values.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "ui/window_toolkit.h"

namespace marovel {

// The form's values as its controls hold them now, and the controls set to
// show values (as a record received from the hub is shown).
FormValues ReadFormValues(const WindowToolkit& wnd);
void ShowFormValues(WindowToolkit& wnd, FormValues values);

class CMarovelDlg : public WindowEventSink {
public:
    // link is the serial link the exchanges use; ports is where the port list
    // comes from; initialPort, when listed, is selected as the window opens
    // instead of the first entry.
    CMarovelDlg(WindowToolkit& wnd, SerialLink& link, PortListSource ports = SystemPortListSource(),
                std::string initialPort = {});

    // A profile file to load into the form as the window opens, after the
    // factory values, as the menu's load item would (empty: none).
    void LoadProfileAtStart(std::string path) { m_startProfile = std::move(path); }

    bool OnInitDialog() override;
    bool WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

    // Handlers of the event table.
    void OnSysCommand(uint32_t nID, intptr_t lParam);
    void OnPaint();
    IconHandle OnQueryDragIcon();
    intptr_t OnHubRx(uintptr_t wParam, intptr_t lParam);
    void OnTimer(uintptr_t nIDEvent);
    void OnBnClickedSet();
    void OnBnClickedRead();
    void OnBnClickedRestore();
    void OnCbnDropdownPort();
    void OnBnClickedMultiMaster();

    // The form.
    void RestoreFactoryValues();
    void SaveProfileToFile();
    void LoadProfileFromFile();
    void LoadProfile(const std::string& path);
    void RefreshPortList();
    void BuildRecordFromForm();
    void ApplyRecordToForm(const uint8_t* record);  // 104 bytes

    // Kind of the most recent exchange (ID_TIMER_SET or ID_TIMER_GET).
    int ExchangeKind() const { return m_nExchangeKind; }

private:
    // Exchange steps and the actions they share.
    void StartExchange(int kind);
    void SetExchangeStep();
    void GetExchangeStep();
    void CloseLeftoverLink();
    bool OpenLink();
    void SendFrame(const void* bytes, uint32_t count);
    void ReportingEnding(int kind, const char* text);
    void OpenFailureEnding(int kind);
    void SilentEnding(int kind);
    // Set, Read, Restore and the profile items of the window menu: what may
    // run only while no exchange does.
    void EnableWhileIdle(bool enable);
    int InitialPortIndex() const;

    WindowToolkit& m_wnd;
    SerialLink& m_link;
    IconHandle m_hIcon;
    int m_nExchangeKind = 0;
    PortListSource m_listPorts;
    std::string m_initialPort;
    std::string m_startProfile;
    std::string m_openFailureReason;  // second line of the open-failure notice
};

}  // namespace marovel
