// The reply interpreter on its own: sequences of delivered blocks, with what
// each delivery completed and what the reply then holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/reply_interpreter.h"

namespace marovel {
namespace {

struct Case {
    const char* name;
    AwaitedReply awaited;
    // Each string is passed to Append in one call, so the splits matter as much as the content.
    std::vector<std::string> deliveries;
    std::vector<ReplyVerdict> verdicts;  // one per delivery
    size_t kept;                         // bytes in the reply at the end
};

// The span only points into the string, which must live until Append has returned.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The verdict depends on the total after each delivery, not on the delivery alone. 100 + 8 = 108
// jumps over 104, so no record is ever recognised, and a second OK makes 4 bytes where 2 were
// awaited.
TEST(ReplyInterpreterTest, RecognisesAReplyOnlyWhenTheTotalMeetsItsLength) {
    using enum ReplyVerdict;
    // Equal bytes throughout are enough for kRecord: at this level a record is known by its
    // length, while OK is also compared by content.
    const std::string record(104, '\x03');
    const Case cases[] = {
        {"OK at once", AwaitedReply::kOk, {"OK"}, {kOk}, 2},
        {"OK in two pieces", AwaitedReply::kOk, {"O", "K"}, {kNone, kOk}, 2},
        {"OK with a line end", AwaitedReply::kOk, {"OK\r\n"}, {kNone}, 4},
        {"two other bytes", AwaitedReply::kOk, {"NO"}, {kNotOk}, 2},
        {"a stray byte first", AwaitedReply::kOk, {"x", "OK"}, {kNone, kNone}, 3},
        {"a second OK passes the length", AwaitedReply::kOk, {"OK", "OK"}, {kOk, kNone}, 4},
        {"record at once", AwaitedReply::kRecord, {record}, {kRecord}, 104},
        {"record as 60 + 44",
         AwaitedReply::kRecord,
         {record.substr(0, 60), record.substr(60)},
         {kNone, kRecord},
         104},
        {"100 then 8 never meets 104",
         AwaitedReply::kRecord,
         {std::string(100, 'a'), std::string(8, 'b'), std::string(4, 'c')},
         {kNone, kNone, kNone},
         112},
        {"a partial answer then a whole one",
         AwaitedReply::kRecord,
         {std::string(50, 'p'), record},
         {kNone, kNone},
         154},
        {"OK while a record is awaited", AwaitedReply::kRecord, {"OK"}, {kNone}, 2},
        {"nothing awaited", AwaitedReply::kNothing, {"OK"}, {kNone}, 2},
        {"a 2048-byte block keeps 2047",
         AwaitedReply::kRecord,
         {std::string(2048, 'a')},
         {kNone},
         2047},
        {"only what fits",
         AwaitedReply::kRecord,
         {std::string(2000, 'a'), std::string(100, 'b'), "c"},
         {kNone, kNone, kNone},
         2047},
        {"an empty block", AwaitedReply::kOk, {"", "OK"}, {kNone, kOk}, 2},
    };
    for (const Case& c : cases) {
        ReplyInterpreter reply;
        std::string gathered;
        // The loop below indexes both lists with one counter.
        ASSERT_EQ(c.deliveries.size(), c.verdicts.size()) << c.name;
        for (size_t i = 0; i < c.deliveries.size(); ++i) {
            EXPECT_EQ(reply.Append(Bytes(c.deliveries[i]), c.awaited), c.verdicts[i])
                << c.name << ", delivery " << i;
            // Collects everything delivered, including what the interpreter drops. After 2000 +
            // 100 + 1 bytes, the reply must equal the first 2047: 47 of the second block fit and
            // the "c" does not.
            gathered += c.deliveries[i];
        }
        const auto kept = reply.Gathered();
        ASSERT_EQ(kept.size(), c.kept) << c.name;
        EXPECT_EQ(std::string(kept.begin(), kept.end()), gathered.substr(0, c.kept)) << c.name;
        // Reads one byte past the span on purpose. The interpreter keeps a zero there, so a full
        // reply of 2047 bytes takes up 2048 with it.
        EXPECT_EQ(kept.data()[kept.size()], 0) << c.name << ": no zero byte behind the reply";
    }
}

TEST(ReplyInterpreterTest, ResetStartsAFreshReply) {
    ReplyInterpreter reply;
    EXPECT_EQ(reply.Append(Bytes("x"), AwaitedReply::kOk), ReplyVerdict::kNone);
    // Without this the total would be 1 + 2 = 3 bytes and the OK would go unrecognised, as in the
    // stray byte case above.
    reply.Reset();
    EXPECT_EQ(reply.Append(Bytes("OK"), AwaitedReply::kOk), ReplyVerdict::kOk);
    EXPECT_EQ(reply.Gathered().size(), 2u);
}

}  // namespace
}  // namespace marovel
