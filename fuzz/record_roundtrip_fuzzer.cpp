// Applies an arbitrary 104-byte record to the form and builds the SET frame
// from it: the 28 value bytes must come back unchanged except for what the
// form normalises (a position past its list becomes FF, a non-zero
// multi-master flag becomes 1, reserved bytes become 0).
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/hub_config_record.h"
#include "res/resource_ids.h"
#include "ui/marovel_dlg.h"
#include "ui/model_window.h"
#include "virtual_link.h"

using namespace marovel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kRecordSize) {
        return 0;
    }
    ModelWindow window(IDD_MAIN_DIALOG);
    test::VirtualLink link(window);
    CMarovelDlg dlg(window, [](std::vector<std::string>&) { return true; });
    window.Open(dlg);

    dlg.ApplyRecordToForm(data);
    dlg.BuildRecordFromForm();

    HubConfigRecord in;
    std::memcpy(&in, data, sizeof in);
    HubConfigRecord expected{};
    const int listSizes[4] = {10, 2, 4, 3};
    for (int p = 0; p < kPortCount; ++p) {
        const uint8_t* from = &PortAt(in, p).baudIndex;
        uint8_t* to = &PortAt(expected, p).baudIndex;
        for (int k = 0; k < 4; ++k) {
            to[k] = from[k] < listSizes[k] ? from[k] : 0xFF;
        }
    }
    std::memcpy(expected.forwardInterval, in.forwardInterval, 2);
    std::memcpy(expected.frameTimeout, in.frameTimeout, 2);
    Put16(expected.multiMaster, Get16(in.multiMaster) != 0 ? 1 : 0);
    std::memcpy(expected.slaveTimeout, in.slaveTimeout, 2);

    if (std::memcmp(g_SetFrame.command, "SET ", 4) != 0 ||
        std::memcmp(&g_SetFrame.record, &expected, sizeof expected) != 0) {
        __builtin_trap();
    }
    return 0;
}
