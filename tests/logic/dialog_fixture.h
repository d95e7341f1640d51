// The main window's logic on the window model, with a virtual link and a
// port list the test controls. Every test starts from the program's start
// state: exchange statics and the SET frame zero.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/hub_config_record.h"
#include "ui/dlg_exchange_state.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "ui/marovel_dlg.h"
#include "ui/model_window.h"
#include "ui/window_messages.h"
#include "virtual_link.h"

namespace marovel::test {

inline void ResetProgramStatics() {
    g_SetFrame = SetFrame{};
    g_nExchangeStep = 0;
    g_bReplyOk = 0;
    g_nGetRetries = 0;
    std::memset(g_ReplyBuffer, 0, sizeof g_ReplyBuffer);
    g_nReplyLength = 0;
}

// One main window on the model with its virtual link.
struct DialogSession {
    DialogSession() {
        ResetProgramStatics();
        window.Open(dlg);
    }

    std::vector<std::string> ports{"/dev/ttyUSB0", "/dev/ttyS0"};
    bool portsReadable = true;
    ModelWindow window{IDD_MAIN_DIALOG};
    VirtualLink link{window};
    CMarovelDlg dlg{window, link, [this](std::vector<std::string>& names) {
                        if (!portsReadable) {
                            return false;
                        }
                        names = ports;
                        return true;
                    }};
};

class DialogTest : public ::testing::Test, protected DialogSession {};

inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

}  // namespace marovel::test
