// The keys of marovel-hubsim as a pure function over what standard input
// brings, in the pieces a read may cut it into.
#include "hubsim/key_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marovel::hubsim {
namespace {

struct KeyCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Key> keys;
    bool gaveUp;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kJunkLine(KeyInput::kJunkLimit, 'x');

const KeyCase kKeyCases[] = {
    {"r_and_q", {"r\nq\n"}, {Key::kPowerCycle, Key::kQuit}, false},
    {"crlf_and_trailing_blanks", {"r \r\n", "q  \n"}, {Key::kPowerCycle, Key::kQuit}, false},
    {"a_line_across_reads", {"", "r", "", "\n"}, {Key::kPowerCycle}, false},
    {"no_line_end_yet", {"r"}, {}, false},
    {"empty_lines_are_nothing", {"\n\r\n \n"}, {}, false},
    {"other_lines_are_unknown",
     {"R\nrr\n r\nquit\n"},
     {Key::kUnknown, Key::kUnknown, Key::kUnknown, Key::kUnknown},
     false},
    {"bytes_that_are_no_text",
     {std::string("\0\xff\xfe\n", 4), "r\n"},
     {Key::kUnknown, Key::kPowerCycle},
     false},
    // Up to the limit a long line is still typing; one byte more is junk.
    {"a_line_as_long_as_the_limit",
     {std::string(KeyInput::kJunkLimit - 2, 'x') + "\n", "r\n"},
     {Key::kUnknown, Key::kPowerCycle},
     false},
    {"zeros_without_a_line_end",
     {std::string(KeyInput::kJunkLimit, '\0'), std::string(1, '\0')},
     {},
     true},
    {"junk_lines_without_a_key",
     {std::string(KeyInput::kJunkLimit / 2, '\n') + std::string(KeyInput::kJunkLimit / 2 + 1, 'y')},
     {},
     true},
    // A key resets the count; a key after giving up is not taken.
    {"a_key_between_junk",
     {kJunkLine.substr(2) + "\nr\n" + kJunkLine.substr(2) + "\n"},
     {Key::kUnknown, Key::kPowerCycle, Key::kUnknown},
     false},
    {"nothing_after_giving_up", {kJunkLine + "x\nq\n", "q\n"}, {}, true},
};

class KeyInputTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyInputTest, TakesTheKeysOfWholeLines) {
    const KeyCase& c = GetParam();
    KeyInput input;
    std::vector<Key> keys;
    bool taking = true;
    for (const std::string& read : c.reads) {
        taking = input.Take(read, keys);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(!taking, c.gaveUp);
    EXPECT_EQ(input.GaveUp(), c.gaveUp);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyInputTest, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace marovel::hubsim
