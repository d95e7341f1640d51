// Text that every store and every output can hold: valid UTF-8 without NUL.
// The server keeps only UTF-8 and refuses NUL; a name typed in a shell of
// another encoding would otherwise be kept locally and then be refused by
// the server for ever, holding up every unit queued behind it.
#pragma once

#include <string>
#include <string_view>

namespace marovel::units {

// The text with each byte that is not part of a valid UTF-8 sequence, and
// each NUL, replaced by U+FFFD.
std::string RepairedText(std::string_view text);

}  // namespace marovel::units
