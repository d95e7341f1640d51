// Bytes as the programs print them: hex with any separator, printable text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/hex_text.h"

namespace marovel {
namespace {

TEST(HexText, HexAndPrintableFormsOfBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string spaced;
        std::string joined;
        std::string printable;
    };
    const std::vector<Case> cases = {
        {{}, "", "", ""},
        {{'O', 'K'}, "4F 4B", "4F4B", "OK"},
        {{0x00, 0x0A, 0xFF}, "00 0A FF", "000AFF", "..."},
        // The printable range's edges: space and '~' are shown, 0x1F and DEL are not.
        {{0x1F, 0x20, 0x7E, 0x7F, 0x80}, "1F 20 7E 7F 80", "1F207E7F80", ". ~.."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexBytes(c.bytes), c.spaced);
        EXPECT_EQ(HexBytes(c.bytes, ""), c.joined);
        EXPECT_EQ(PrintableBytes(c.bytes), c.printable);
    }
    EXPECT_EQ(HexBytes(std::vector<uint8_t>{0xAB, 0xCD}, ", "), "AB, CD");
}

}  // namespace
}  // namespace marovel
