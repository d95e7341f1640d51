// How a field's text reads as a signed number, the same for every toolkit:
// leading blanks are skipped, one minus sign may follow, then digits are taken
// up to the first other character. A text with no digit there, or a number
// outside the signed 32-bit range, reads as 0.
#pragma once

#include <string_view>

namespace marovel {

int ParseDialogInt(std::string_view text);

}  // namespace marovel
