// Outside text as the terminal is shown it: control characters and bytes
// that are not UTF-8 escaped, everything else as it was.
#include <gtest/gtest.h>

#include <string>

#include "config/terminal_text.h"

namespace marovel {
namespace {

TEST(TerminalText, ControlCharactersAndBadBytesAreShownEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"minicom", "minicom"},
        {"/dev/ttyUSB0 A50285BI-if00", "/dev/ttyUSB0 A50285BI-if00"},
        // Chinese, a four-byte character, and the last code point.
        {"串口 \xF0\x9F\x94\x8C \xF4\x8F\xBF\xBF", "串口 \xF0\x9F\x94\x8C \xF4\x8F\xBF\xBF"},
        // A backslash stays, so that Windows paths read as typed.
        {R"(C:\profiles\a.json)", R"(C:\profiles\a.json)"},
        // C0, with the usual names for line end, return and tab.
        {"\x1B[2J\x1B]0;title\x07", R"(\x1B[2J\x1B]0;title\x07)"},
        {"a\nb\rc\td", R"(a\nb\rc\td)"},
        {std::string("nul\0x", 5), R"(nul\x00x)"},
        {"\x1F \x7E \x7F", R"(\x1F ~ \x7F)"},
        // C1 written in UTF-8 (U+009B is a CSI to some terminals); U+00A0 is not C1.
        {"\xC2\x80 \xC2\x9B"
         "1m \xC2\x9F \xC2\xA0",
         R"(\u0080 \u009B1m \u009F )"
         "\xC2\xA0"},
        // Bytes that are not UTF-8: a character cut short (a 15-byte
        // process name), a stray continuation, bytes never used, an
        // overlong form, a surrogate, beyond U+10FFFF.
        {"a串口串\xE5\x8F", R"(a串口串\xE5\x8F)"},
        {"\x80x\xBF", R"(\x80x\xBF)"},
        {"\xC0\xC1\xF5\xFF", R"(\xC0\xC1\xF5\xFF)"},
        {"\xC0\x9B", R"(\xC0\x9B)"},
        {"\xE0\x80\x9B", R"(\xE0\x80\x9B)"},
        {"\xED\xA0\x80", R"(\xED\xA0\x80)"},
        {"\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
        // A cut sequence before a byte that starts a new one.
        {"\xE4\xB8"
         "a",
         R"(\xE4\xB8a)"},
    };
    for (const Case& c : cases) {
        const std::string shown = TerminalText(c.text);
        EXPECT_EQ(shown, c.shown) << c.text;
        // Nothing a terminal acts on is left, so showing it again changes nothing.
        EXPECT_EQ(TerminalText(shown), shown) << c.text;
    }
}

}  // namespace
}  // namespace marovel
