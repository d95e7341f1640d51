// The names an installed font family goes by. A font names itself in each
// language its makers chose (WenQuanYi Micro Hei is also 文泉驿微米黑 and
// 文泉驛微米黑), and Qt's font database reports the name of the user's
// locale: under zh_CN.UTF-8 QFontInfo tells 文泉驿微米黑 for the font asked
// for as WenQuanYi Micro Hei. The names come from fontconfig, where Qt's
// font database on Linux takes its fonts from. DialogFont()
// (qt_application.cpp) calls it once to tell whether the dialog font is
// installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marovel {

// Every name of the installed fonts that go by `family` under any of their
// names, the given one included; empty when no installed font does.
std::vector<std::string> InstalledFamilyNames(std::string_view family);

}  // namespace marovel
