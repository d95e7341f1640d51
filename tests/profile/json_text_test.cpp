// JSON as the program writes it: the library's own form for valid text, and
// U+FFFD where outside text holds bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "config/json_text.h"

namespace marovel {
namespace {

TEST(JsonText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        // Valid text: as the library writes it, control characters escaped.
        {"/dev/ttyUSB0", R"("/dev/ttyUSB0")"},
        {"a串口\x1B[2J\n\"\\", R"("a串口\u001b[2J\n\"\\")"},
        // A process name cut inside a character: one U+FFFD for the cut one.
        {"a串口串\xE5\x8F", "\"a串口串\xEF\xBF\xBD\""},
        // A path of raw bytes: one for each byte.
        {"./hub\xFF", "\"./hub\xEF\xBF\xBD\""},
        {"\xFF\xFE"
         "x",
         "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonText(ProfileJson(c.text)), c.json) << c.text;
        EXPECT_EQ(JsonText(ProfileJson{{"port", c.text}, {"exit", 3}}),
                  "{\"port\":" + c.json + ",\"exit\":3}")
            << c.text;
    }
}

}  // namespace
}  // namespace marovel
