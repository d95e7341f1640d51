// UTF-8 <-> UTF-16 at the Win32 seam.
//
// Our texts are UTF-8 in the sources and in every interface; Windows takes
// UTF-16 in its wide (W) functions. The 8-bit (A) functions would read our
// texts in the system's code page, which shows Chinese only on a Windows set
// to code page 936; so the Windows build calls the W functions alone and
// converts here. Invalid sequences become U+FFFD rather than vanishing.
#pragma once

#include <string>
#include <string_view>

namespace marovel {

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

}  // namespace marovel
