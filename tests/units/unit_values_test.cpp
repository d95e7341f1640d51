// The store's values on their own: unit ids, times as users type them, text
// repaired for the server, the profile's identity, and the outputs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

#include "config/profile_reader.h"
#include "config/record_codec.h"
#include "unit_samples.h"
#include "units/profile_identity.h"
#include "units/text_repair.h"
#include "units/unit_filter.h"
#include "units/unit_id.h"
#include "units/unit_output.h"
#include "units/unit_time.h"

namespace marovel::units {
namespace {

using namespace std::chrono;

// The first 12 hex digits of an id are its time. Their width and letter case are fixed, so
// comparing them as strings compares the times.
TEST(UnitIdTest, IdsAreVersion7UniqueAndInTimeOrder) {
    std::set<std::string> ids;
    std::string previousTime;
    for (int i = 0; i < 20000; ++i) {
        const std::string id = NewUnitId();
        ASSERT_TRUE(IsUnitId(id)) << id;
        EXPECT_EQ(id[14], '7') << id;                                          // version
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant
        const std::string time = id.substr(0, 8) + id.substr(9, 4);  // 48 bits of milliseconds
        // Equal times are allowed, as many ids can fall within one millisecond; the rest of the id
        // must tell those apart, which the size of the set checks below.
        EXPECT_LE(previousTime, time) << id;
        previousTime = time;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 20000u);
    // The time in the id is now's.
    const std::string id = NewUnitId();
    const int64_t ms = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
    EXPECT_LE(std::abs(ms - UnitTimeMs(UnitTimeNow())), 60000);
}

// The last, accepted id shows that the check does not simply refuse everything. Upper case is
// refused here, though a prefix typed by a user may have it (see AnIdPrefixIsARangeOfIds).
TEST(UnitIdTest, OnlyTheCanonicalFormIsAnId) {
    for (const char* text :
         {"", "0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9", "0190C2A4-5B1E-7F3A-9C2D-4E5F6A7B8C9D",
          "0190c2a4_5b1e-7f3a-9c2d-4e5f6a7b8c9d", "0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9g"}) {
        EXPECT_FALSE(IsUnitId(text)) << text;
    }
    EXPECT_TRUE(IsUnitId("0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9d"));
}

TEST(UtcTimeTest, ReadsTheFormsUsersType) {
    // Relative times count back from this moment, so it is fixed here: 3h before 03:00 is
    // midnight, 1767225600000 exactly, and 90m before it is 01:30.
    const UnitTime now = UnitTimeOfMs(1767225600000 + 3 * 3600000);  // 2026-01-01T03:00Z
    struct Case {
        const char* text;
        // Empty for a text that must be refused, such as 29 February outside a leap year, four
        // digits of fraction or an offset from UTC.
        std::optional<int64_t> ms;
    };
    const Case cases[] = {
        {"2026-01-01", 1767225600000},
        {"2026-01-01T00:00", 1767225600000},
        {"2026-01-01 09:12", 1767225600000 + (9 * 60 + 12) * 60000},
        {"2026-01-01T09:12:44Z", 1767225600000 + ((9 * 60 + 12) * 60 + 44) * 1000},
        {"2026-01-01t09:12:44.5z", 1767225600000 + ((9 * 60 + 12) * 60 + 44) * 1000 + 500},
        {"2026-01-01T09:12:44.123", 1767225600000 + ((9 * 60 + 12) * 60 + 44) * 1000 + 123},
        {"2024-02-29", 1709164800000},
        {"90m", 1767225600000 + 3 * 3600000 - 90 * 60000},
        {"3h", 1767225600000},
        {"2d", 1767225600000 + 3 * 3600000 - 2 * 86400000},
        {"1w", 1767225600000 + 3 * 3600000 - 7 * 86400000},
        {"2025-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-1-01", std::nullopt},
        {"2026-01-01T24:00", std::nullopt},
        {"2026-01-01T10:60", std::nullopt},
        {"2026-01-01T10:00:00.1234", std::nullopt},
        {"2026-01-01T10:00:00+02:00", std::nullopt},
        {"2026-01-01T10", std::nullopt},
        {"yesterday", std::nullopt},
        {"5x", std::nullopt},
        {"-5d", std::nullopt},
        {"d", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto time = ParseUtcTime(c.text, now);
        // An ASSERT, because *time is read below and must hold a value by then; it ends the whole
        // test at the first case that disagrees.
        ASSERT_EQ(time.has_value(), c.ms.has_value()) << c.text;
        if (c.ms) {
            EXPECT_EQ(UnitTimeMs(*time), *c.ms) << c.text;
        }
    }
}

TEST(UtcTimeTest, WritesUtcWithMilliseconds) {
    EXPECT_EQ(UtcText(UnitTimeOfMs(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcText(UnitTimeOfMs(1767225600000 + 86399999)), "2026-01-01T23:59:59.999Z");
    // 45296007 ms is 12 h (43200000) + 34 min (2040000) + 56 s (56000) + 7 ms, and the 7 must keep
    // its leading zeros.
    const UnitTime time = UnitTimeOfMs(1709164800000 + 45296007);
    EXPECT_EQ(UtcText(time), "2024-02-29T12:34:56.007Z");
    EXPECT_EQ(ParseUtcTime(UtcText(time), time), time);
}

TEST(TextRepairTest, KeepsValidUtf8AndReplacesEverythingElse) {
    // U+FFFD, the replacement character, in UTF-8. One stands for each refused byte, not for each
    // broken sequence: the surrogate's three bytes give three. A zero byte is replaced too, though
    // it is valid UTF-8; PostgreSQL text cannot hold one.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"line-2 集线口 ✓", "line-2 集线口 ✓"},
        {"\xF0\x9F\x94\x8C plug", "\xF0\x9F\x94\x8C plug"},
        {std::string("a\0b", 3), "a" + r + "b"},
        {"caf\xE9", "caf" + r},               // Latin-1
        {"\xC0\xAF", r + r},                  // overlong '/'
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE4\xB8", r + r},                  // cut short
        {"\xFF\xFE", r + r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RepairedText(c.in), c.out) << c.in;
    }
}

TEST(ProfileIdentityTest, ADigestNamesTheProfileNotItsSpelling) {
    EXPECT_EQ(Sha256Hex(std::span(reinterpret_cast<const unsigned char*>("abc"), 3)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Returns a profile even when the reading failed: an ASSERT returns without a value, so it
    // cannot be used in a lambda that has a result.
    const auto read = [](const std::string& text) {
        const ProfileReading reading = ReadProfile(text, "p.json");
        EXPECT_EQ(reading.error, "");
        return reading.profile;
    };
    const Profile a = read(
        R"({"format": "marovel-profile", "version": 1,
            "ports": [{}, {}, {"baud": 115200, "parity": "EVEN"}, {}], "multi_master": true})");
    // The same settings as a in another key order, spacing and letter case, plus an empty
    // hub_port, which sets nothing and so must not change the digest.
    const Profile sameOtherwiseWritten = read(
        R"({"multi_master":true,"version":1,"format":"marovel-profile","hub_port":{},
            "ports":[{},{},{"parity":"even","baud":115200},{}]})");
    const Profile oneFieldMore = read(
        R"({"format": "marovel-profile", "version": 1, "frame_timeout_ms": 20,
            "ports": [{}, {}, {"baud": 115200, "parity": "even"}, {}], "multi_master": true})");
    const Profile otherValue = read(
        R"({"format": "marovel-profile", "version": 1,
            "ports": [{}, {}, {"baud": 115200, "parity": "odd"}, {}], "multi_master": true})");
    // Key order, spacing, letter case and the final line end are all fixed. Empty ports stay in
    // the list, since a port is known by its place there.
    EXPECT_EQ(
        CanonicalProfileText(a),
        R"({"format":"marovel-profile","version":1,"ports":[{},{},{"baud":115200,"parity":"even"},{}],"multi_master":true})"
        "\n");
    EXPECT_EQ(ProfileSha256(a), ProfileSha256(sameOtherwiseWritten));
    EXPECT_NE(ProfileSha256(a), ProfileSha256(oneFieldMore));
    EXPECT_NE(ProfileSha256(a), ProfileSha256(otherValue));
    // The canonical text is a profile file of the same profile, whatever it gives.
    for (const Profile& profile : {a, oneFieldMore, otherValue, Profile{}}) {
        const std::string text = CanonicalProfileText(profile);
        EXPECT_TRUE(read(text) == profile) << text;
    }
    // A hub's whole record: FF (no selection) is null, as in a file.
    HubConfigRecord record{};
    // The other fields of this port stay zero, and index 0 reads as 1200 baud, 8 data bits and 1
    // stop bit, which is why those values stand beside the null parity below.
    record.port2.parityIndex = 0xFF;
    Put16(record.slaveTimeout, 65535);
    const std::string text = CanonicalProfileText(ProfileOfRecord(record));
    EXPECT_NE(text.find(R"({"baud":1200,"data_bits":8,"stop_bits":"1","parity":null})"),
              std::string::npos)
        << text;
    EXPECT_EQ(CanonicalProfileText(read(text)), text);
}

TEST(UnitFilterTest, ValuesTravelAsParametersNeverAsSql) {
    UnitFilter filter;
    filter.station = "x'; DROP TABLE units; --";
    filter.batch = "WO-1";
    filter.profile = "deadbeef";
    filter.since = UnitTimeOfMs(1000);
    filter.result = UnitResult::kFailed;
    // Conditions come in a fixed order, not in the order the fields were set: result is set last
    // above but becomes ?2. Five fields need seven parameters, because the profile is compared as
    // a name and with both ends of a range of digests.
    const SqlCondition sqlite = FilterCondition(filter, SqlDialect::kSqlite);
    EXPECT_EQ(sqlite.where,
              " WHERE finished_at >= ?1 AND result = ?2 AND station = ?3 AND batch = ?4 AND "
              "(profile_name = ?5 OR (profile_sha256 >= ?6 AND profile_sha256 < ?7))");
    ASSERT_EQ(sqlite.parameters.size(), 7u);
    EXPECT_EQ(sqlite.parameters[0].number, 1000);
    EXPECT_EQ(sqlite.parameters[2].text, filter.station);
    // In byte order g comes right after f, the last hex digit, so deadbeef <= digest < deadbeefg
    // takes in each lower-case hex digest that starts with deadbeef.
    EXPECT_EQ(sqlite.parameters[6].text, "deadbeefg");
    const SqlCondition postgres = FilterCondition(filter, SqlDialect::kPostgres);
    EXPECT_EQ(postgres.where.substr(0, 42), " WHERE finished_at >= $1::timestamptz AND ");
    EXPECT_EQ(postgres.parameters[0].text, "1970-01-01T00:00:01.000Z");
    // A short or non-hex profile is a name only.
    filter = {};
    filter.profile = "beef";
    EXPECT_EQ(FilterCondition(filter, SqlDialect::kSqlite).where, " WHERE (profile_name = ?1)");
}

TEST(UnitFilterTest, AnIdPrefixIsARangeOfIds) {
    // The prefix is put in lower case and filled up to the length of an id, with 0 for the lowest
    // and f for the highest. The ends are bounds to compare with, not version 7 ids themselves.
    const auto range = IdRangeOfPrefix("0190C2A4-5b");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->lowest, "0190c2a4-5b00-0000-0000-000000000000");
    EXPECT_EQ(range->highest, "0190c2a4-5bff-ffff-ffff-ffffffffffff");
    // Among the refused are a digit where a dash belongs, one character more than a whole id, and
    // the % that LIKE would take as a wildcard.
    for (const char* bad : {"", "0190c2a45", "0190c2a4-5b1e-7f3a-9c2d-4e5f6a7b8c9d0", "xyz", "%"}) {
        EXPECT_FALSE(IdRangeOfPrefix(bad)) << bad;
    }
}

TEST(UnitOutputTest, JsonCarriesEveryField) {
    UnitRecord unit = test::SampleUnit(2);
    unit.station = "line \"2\"";
    const nlohmann::json json = nlohmann::json::parse(UnitJson(unit));
    EXPECT_EQ(json["id"], unit.id);
    EXPECT_EQ(json["time"], UtcText(unit.finishedAt));
    EXPECT_EQ(json["started"], UtcText(unit.startedAt));
    EXPECT_EQ(json["duration_ms"], unit.duration.count());
    EXPECT_EQ(json["station"], "line \"2\"");
    EXPECT_EQ(json["operator"], "operator 2");
    EXPECT_EQ(json["batch"], "WO-2");
    EXPECT_EQ(json["port"], "/dev/ttyUSB2");
    EXPECT_EQ(json["by_id"], unit.byId);
    EXPECT_EQ(json["by_path"], unit.byPath);
    EXPECT_EQ(json["profile"], "p0.json");
    EXPECT_EQ(json["profile_sha256"], unit.profileSha256);
    EXPECT_EQ(json["result"], "failed");
    EXPECT_EQ(json["exit"], 6);
    EXPECT_EQ(json["error"], unit.reason);
    // Two hex digits make a byte: the record begins with reserved[0] = 2, its 208 digits are 104
    // bytes, and digit 128 is where byte 64 begins, port3's baud index.
    EXPECT_EQ(json["before"].get<std::string>().substr(0, 4), "0200");
    EXPECT_EQ(json["before"].get<std::string>().size(), 208u);
    EXPECT_EQ(json["after"].get<std::string>().substr(128, 2), "09");
    EXPECT_EQ(json["reset"], false);
    EXPECT_EQ(json["format"], "marovel-unit-record");
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["program_version"], unit.programVersion);
    EXPECT_EQ(json.size(), 21u);
    // 3 % 4 is interrupted, so there is no record after, and an odd index has no by_id; both
    // become null.
    const nlohmann::json empty = nlohmann::json::parse(UnitJson(test::SampleUnit(3)));
    EXPECT_TRUE(empty["after"].is_null());
    EXPECT_TRUE(empty["by_id"].is_null());
}

TEST(UnitOutputTest, CsvQuotesWhereNeededAndDefusesFormulas) {
    UnitRecord unit = test::SampleUnit(0);
    // A spreadsheet runs a cell that begins with = or + as a formula, and a leading apostrophe
    // makes it text. Quoting is a separate step: this cell holds quotes and needs both, while +1
    // becomes '+1 unquoted.
    unit.station = "=HYPERLINK(\"http://x\")";
    unit.operatorName = "Smith, Anna";
    unit.batch = "+1";
    unit.reason = "line one\nline two";
    const std::string row = UnitCsvRow(unit);
    EXPECT_NE(row.find(",\"'=HYPERLINK(\"\"http://x\"\")\","), std::string::npos) << row;
    EXPECT_NE(row.find(",\"Smith, Anna\","), std::string::npos) << row;
    EXPECT_NE(row.find(",'+1,"), std::string::npos) << row;
    EXPECT_NE(row.find(",\"line one\nline two\","), std::string::npos) << row;
    // As many cells as the header names, counted outside quotes.
    size_t cells = 1;
    bool quoted = false;
    for (const char c : row) {
        // A doubled quote inside a cell flips the state twice and so leaves it as it was; the
        // comma in the operator's name falls within quotes and is not counted.
        quoted = c == '"' ? !quoted : quoted;
        cells += !quoted && c == ',';
    }
    EXPECT_EQ(cells, 19u);
    const std::string header = UnitCsvHeader();
    EXPECT_EQ(std::count(header.begin(), header.end(), ',') + 1, 19);
}

TEST(UnitOutputTest, TableAlignsColumnsAndEscapesControlCharacters) {
    std::ostringstream out;
    UnitTable table(out);
    UnitRecord a = test::SampleUnit(1);
    a.station = "集线口";
    UnitRecord b = test::SampleUnit(2);
    // Printed as it is, this escape sequence would clear a terminal's screen, so the table has to
    // show it as visible text.
    b.station = "evil\x1b[2Jstation";
    table.Add(a);
    table.Add(b);
    table.Finish();
    std::istringstream lines(out.str());
    std::string header, first, second;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(header.substr(0, 4), "time");
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
    EXPECT_NE(second.find("evil\\x1B[2Jstation"), std::string::npos) << second;
    // Every column starts at the same character in every line.
    const auto column = [](const std::string& line, const std::string& text) {
        const size_t at = line.find(text);
        return at == std::string::npos ? at
                                       : std::count_if(line.begin(), line.begin() + at, [](char c) {
                                             // Bytes of the form 10xxxxxx continue a UTF-8
                                             // character and are skipped, so the result counts
                                             // characters: 集线口 is 9 bytes but 3 characters.
                                             return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                                         });
    };
    EXPECT_EQ(column(header, "operator"), column(first, "operator 1"));
    EXPECT_EQ(column(header, "operator"), column(second, "operator 2"));
    EXPECT_EQ(column(header, "result"), column(first, "unchanged"));
    EXPECT_EQ(column(header, "result"), column(second, "failed"));
    std::ostringstream none;
    UnitTable(none).Finish();
    EXPECT_EQ(none.str(), "no units\n");
}

TEST(UnitOutputTest, DetailsShowEachFieldThatChanged) {
    UnitRecord unit = test::SampleUnit(1);
    // This byte has no named field, so it shows only in the list of bytes, as 3, while the baud
    // rate shows both as a field and as byte 64.
    unit.after->reserved[3] = 0x55;
    const std::string text = UnitDetails(unit);
    EXPECT_NE(text.find("unit      " + unit.id + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("result    unchanged (exit 0)\n"), std::string::npos) << text;
    // The changes come from comparing the two records, not from the result: sample 1 says
    // unchanged, yet its records differ. ports[2] is port3, counted from 0.
    EXPECT_NE(text.find("before -> after:\n  ports[2].baud: 9600 -> 115200\n"
                        "  record bytes 3, 64 differ\n"),
              std::string::npos)
        << text;
    unit.after = unit.before;
    EXPECT_NE(UnitDetails(unit).find("before -> after: no change\n"), std::string::npos);
    // With no record before there is nothing to compare, even though after is still there.
    unit.before.reset();
    EXPECT_NE(UnitDetails(unit).find("before: not known"), std::string::npos);
}

}  // namespace
}  // namespace marovel::units
