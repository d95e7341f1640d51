// Feeds the reply interpreter arbitrary sequences of deliveries: any length
// up to 4096 (a real block claims at most 2048; longer claims check that the
// interpreter never reads more than 2047 bytes of a block), any split, any wParam,
// under either exchange kind. The running total must stay at or below 2047
// with a zero byte behind it; AddressSanitizer watches every write.
//
// Input: byte 0 picks the exchange (even: Set, odd: Read); then deliveries of
// [wParam selector][length low][length high][data...].
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/hub_config_record.h"
#include "exchange/exchange_state.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "ui/marovel_dlg.h"
#include "ui/model_window.h"
#include "virtual_link.h"

using namespace marovel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    g_nReplyLength = 0;
    g_bReplyOk = 0;
    ModelWindow window(IDD_MAIN_DIALOG);
    test::VirtualLink link(window);
    CMarovelDlg dlg(window, [](std::vector<std::string>& names) {
        names = {"/dev/ttyFUZZ"};
        return true;
    });
    window.Open(dlg);
    window.Click((data[0] & 1) != 0 ? IDC_READ : IDC_SET);

    // Heap-allocated so that AddressSanitizer sees reads past the block.
    auto* block = static_cast<RxBlock*>(std::malloc(sizeof(RxBlock)));
    size_t at = 1;
    while (at + 3 <= size) {
        const uintptr_t wParam = data[at] % 3;  // 0, 1 or 2
        uint32_t length = (data[at + 1] | (data[at + 2] << 8)) % 4097;
        at += 3;
        const size_t available = size - at;
        const size_t copied = std::min<size_t>({length, available, kRxBlockCapacity});
        std::memset(block, 0, sizeof(RxBlock));
        std::memcpy(block->data, data + at, copied);
        // The length field may claim more than the block holds: the
        // interpreter must never read or keep more than 2047 bytes of it.
        block->length = length;
        at += copied;

        const uint32_t before = g_nReplyLength;
        window.SendWindowMessage(WM_HUB_RX, wParam, reinterpret_cast<intptr_t>(block));
        if (g_nReplyLength > kReplyBufferSize - 1) {
            __builtin_trap();
        }
        if (wParam != 1) {
            if (g_nReplyLength != before) {
                __builtin_trap();
            }
            continue;
        }
        // Every accepted delivery leaves the bytes it kept and a zero behind them.
        const uint32_t taken = std::min<uint32_t>(length, kReplyBufferSize - 1);
        if (g_nReplyLength != std::min<uint32_t>(before + taken, kReplyBufferSize - 1) ||
            g_ReplyBuffer[g_nReplyLength] != 0) {
            __builtin_trap();
        }
    }
    std::free(block);
    return 0;
}
