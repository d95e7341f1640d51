// Which control of the main window shows which field of the form: the
// dialog's own numbering (res/resource_ids.h), kept beside the dialog, not
// in the wire format.
#pragma once

#include "res/resource_ids.h"

namespace marovel {

// List k (0 baud, 1 data bits, 2 stop bits, 3 parity) of port p (0 hub port,
// 1-4 distribution ports): the template numbers them 1001 + 4p + k.
constexpr int FormatListId(int p, int k) {
    return IDC_HUB_BAUD + 4 * p + k;
}

static_assert(FormatListId(0, 3) == IDC_HUB_PARITY);
static_assert(FormatListId(1, 0) == IDC_P1_BAUD);
static_assert(FormatListId(3, 1) == IDC_P3_DATABITS);
static_assert(FormatListId(4, 3) == IDC_P4_PARITY);

}  // namespace marovel
