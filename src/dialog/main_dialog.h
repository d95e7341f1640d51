// MainDialog: the main window's logic.
//
// The window itself (controls, timers, boxes) belongs to a WindowToolkit; this
// class is its event table and handlers, and reaches the controls only
// through toolkit operations by identifier, and the device only through the
// SerialLink it is handed. The Set and Read exchanges are the hub engine's
// (exchange/hub_engine.h): the dialog owns one engine, hands it the presses,
// timer ticks and received bytes, and carries out what it asks for. Its
// member functions are defined by subject:
//   main_dialog.cpp                event table, opening, system commands, painting
//   main_dialog_form_defaults.cpp  factory values and the multi-master rule
//   main_dialog_form_record.cpp    form <-> form values <-> configuration record
//   main_dialog_profile_file.cpp   the form saved to and loaded from a profile file
//   main_dialog_port_list.cpp      the port list
//   main_dialog_exchange.cpp       Set and Read: the engine's actions carried out
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "config/form_values.h"
#include "config/hub_config_record.h"
#include "dialog/port_labels.h"
#include "exchange/hub_engine.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "toolkit/window_toolkit.h"

namespace marovel {

// The form's values as its controls hold them now, and the controls set to
// show values (as a record received from the hub is shown).
FormValues ReadFormValues(const WindowToolkit& wnd);
void ShowFormValues(WindowToolkit& wnd, FormValues values);

class MainDialog : public WindowEventSink {
public:
    // link is the serial link the exchanges use; ports is where the port list
    // comes from; initialPort, when listed, is selected as the window opens
    // instead of the first entry.
    MainDialog(WindowToolkit& wnd, SerialLink& link, PortListSource ports = SystemPortListSource(),
               std::string initialPort = {});

    // A profile file to load into the form as the window opens, after the
    // factory values, as the menu's load item would (empty: none).
    void LoadProfileAtStart(std::string path) { m_startProfile = std::move(path); }
    // Where the port list's labels get what identifies each port (the
    // system's details unless replaced).
    void DescribePortsWith(PortDescriber describe) { m_describePort = std::move(describe); }

    // The event table.
    bool OnInitDialog() override;
    bool OnCommand(int controlId, ControlNotification code) override;
    bool OnSysCommand(unsigned commandId, intptr_t position) override;
    bool OnPaint() override;
    IconHandle OnQueryDragIcon() override;
    void OnTimer(uintptr_t timerId) override;
    void OnHubBytes(std::span<const uint8_t> bytes) override;
    void OnPortsChanged() override;

    // Handlers of the controls.
    void OnSetClicked();
    void OnReadClicked();
    void OnRestoreClicked();
    void OnPortDroppedDown();
    void OnMultiMasterClicked();

    // The form.
    void RestoreFactoryValues();
    void SaveProfileToFile();
    void LoadProfileFromFile();
    void LoadProfile(const std::string& path);
    void RefreshPortList();
    // The SET frame the form encodes now: "SET " and the record.
    SetFrame BuildRecordFromForm() const;
    void ApplyRecordToForm(std::span<const uint8_t, kRecordSize> record);

    // Kind of the most recent exchange (ID_TIMER_SET or ID_TIMER_GET).
    int ExchangeKind() const { return m_engine.ExchangeKind(); }

private:
    // Carries out the engine's actions in order, handing it the answers.
    void CarryOut(const Actions& actions);
    bool OpenLink();
    // Set, Read, Restore and the profile items of the window menu: what may
    // run only while no exchange does.
    void EnableWhileIdle(bool enable);
    int InitialPortIndex() const;

    WindowToolkit& m_wnd;
    SerialLink& m_link;
    IconHandle m_icon;
    HubEngine m_engine{ReplyRule::kSinceExchangeStart};
    PortListSource m_listPorts;
    PortDescriber m_describePort = SystemPortDescriber();
    std::string m_initialPort;
    std::string m_startProfile;
    std::string m_openFailureReason;  // second line of the open-failure notice
};

}  // namespace marovel
