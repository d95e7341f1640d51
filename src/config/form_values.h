// The configuration form as plain values, with no window: for each of the
// five ports the positions chosen in its four lists, then the three
// millisecond fields and the multi-master check box.
//
// A position is what the record carries (choice_lists.h gives each list's
// items); -1 means the list has no selection. The numbers are what the window
// reads from its fields, signed as typed; the codec cuts them to 16 bits.
// The window (MainDialog) moves these values in and out of its controls;
// the command-line program reads and writes them as profile files; the
// simulated hub starts from the factory values.
#pragma once

#include <array>

#include "config/hub_config_record.h"

namespace marovel {

struct PortPositions {
    int baud = -1;
    int dataBits = -1;
    int stopBits = -1;
    int parity = -1;

    friend bool operator==(const PortPositions&, const PortPositions&) = default;
};

struct FormValues {
    std::array<PortPositions, kPortCount> ports{};  // hub port, then distribution ports 1-4
    int forwardInterval = 0;                        // ms
    int frameTimeout = 0;                           // ms
    bool multiMaster = false;
    int slaveTimeout = 0;  // ms; travels whether or not multi-master mode is on

    friend bool operator==(const FormValues&, const FormValues&) = default;
};

// What "恢复出厂值" puts in the form: 9600 8 1 None on every port, 10 ms,
// 20 ms, multi-master off, 200 ms.
constexpr FormValues FactoryFormValues() {
    FormValues values;
    for (PortPositions& port : values.ports) {
        port = PortPositions{3, 0, 0, 0};
    }
    values.forwardInterval = 10;
    values.frameTimeout = 20;
    values.multiMaster = false;
    values.slaveTimeout = 200;
    return values;
}

}  // namespace marovel
