// The main window's logic on the window model, with a virtual link and a
// port list the test controls. Every session starts from the program's
// start state: a new dialog with a new engine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/hub_config_record.h"
#include "dialog/exchange_notices.h"
#include "dialog/main_dialog.h"
#include "exchange/hub_timing.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/model_window.h"
#include "toolkit/window_messages.h"
#include "virtual_link.h"

namespace marovel::test {

// One main window on the model with its virtual link.
struct DialogSession {
    DialogSession() {
        // What identifies each port comes from the test, not from this machine.
        dlg.DescribePortsWith([this](const std::string& path) {
            const auto found = details.find(path);
            return found == details.end() ? PortDetails{} : found->second;
        });
        window.Open(dlg);
    }

    std::vector<std::string> ports{"/dev/ttyUSB0", "/dev/ttyS0"};
    std::map<std::string, PortDetails> details;
    bool portsReadable = true;
    ModelWindow window{IDD_MAIN_DIALOG};
    VirtualLink link{window};
    MainDialog dlg{window, link, [this](std::vector<std::string>& names) {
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
