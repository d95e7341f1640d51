// The simulated hub's frame parser on its own: byte streams in, frames out,
// and what is left waiting for more bytes. No pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hubsim/frame_parser.h"

namespace marovel::hubsim {
namespace {

// A literal passed here becomes a std::string first, so it would end at its first zero byte; the
// cases below hold none.
Bytes B(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct Case {
    const char* name;
    std::vector<std::string> chunks;  // arriving one after another
    std::vector<ParsedFrame> frames;
    // Only a possible start of a command may stay here: "zzRES" gives up "zz" as garbage at once
    // and keeps "RES".
    std::string left;  // waiting for the rest of a frame
};

TEST(FrameParserTest, CutsTheCommandsOutOfWhatArrives) {
    using enum FrameKind;
    // A SET is complete at 4 + 104 = 108 bytes; the filler is no command letter, so a wrong cut
    // cannot pass for a new start.
    const std::string record(104, '\x03');
    const Case cases[] = {
        {"GET", {"GET"}, {{kGet, B("GET")}}, ""},
        {"RESET", {"RESET"}, {{kReset, B("RESET")}}, ""},
        {"SET with its record", {"SET " + record}, {{kSet, B("SET " + record)}}, ""},
        {"two in one read", {"GETRESET"}, {{kGet, B("GET")}, {kReset, B("RESET")}}, ""},
        {"SET in pieces",
         {"SE", "T " + record.substr(0, 50), record.substr(50)},
         {{kSet, B("SET " + record)}},
         ""},
        {"incomplete GET waits", {"GE"}, {}, "GE"},
        {"incomplete SET waits",
         {"SET " + record.substr(0, 10)},
         {},
         "SET " + record.substr(0, 10)},
        {"garbage before a command",
         {"xy\r\nGET"},
         {{kGarbage, B("xy\r\n")}, {kGet, B("GET")}},
         ""},
        {"a near miss is garbage up to the next start",
         {"GEXGET"},
         {{kGarbage, B("GEX")}, {kGet, B("GET")}},
         ""},
        {"a lone S before SET",
         {"SSET " + record},
         {{kGarbage, B("S")}, {kSet, B("SET " + record)}},
         ""},
        {"a line end after GET", {"GET\r\n"}, {{kGet, B("GET")}, {kGarbage, B("\r\n")}}, ""},
        {"garbage then an incomplete frame", {"zzRES"}, {{kGarbage, B("zz")}}, "RES"},
    };
    for (const Case& c : cases) {
        // Both live across the chunks of a case: ParseFrames takes finished frames off the front
        // of the input and appends them, so "SE" is still there when "T " arrives.
        Bytes in;
        std::vector<ParsedFrame> frames;
        for (const std::string& chunk : c.chunks) {
            in.insert(in.end(), chunk.begin(), chunk.end());
            ParseFrames(in, frames);
        }
        EXPECT_EQ(frames, c.frames) << c.name;
        // Checked after the last chunk only, and without stopping, so one failing case does not
        // hide the next.
        EXPECT_EQ(in, B(c.left)) << c.name;
    }
}

}  // namespace
}  // namespace marovel::hubsim
