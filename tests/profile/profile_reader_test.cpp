// The profile reader on its own: what it accepts, and the one message it
// gives for each kind of bad file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/profile_reader.h"

namespace marovel {
namespace {

// A profile's opening, then the fields under test.
std::string Profiled(const std::string& fields) {
    return R"({"format": "marovel-profile", "version": 1)" +
           (fields.empty() ? std::string() : ", " + fields) + "}";
}

const std::string kBauds = "1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 74880, 115200";
const std::string kTopKeys =
    "format, version, hub_port, ports, forward_interval_ms, frame_timeout_ms, multi_master, "
    "slave_timeout_ms";
const std::string kPortKeys = "baud, data_bits, stop_bits, parity";

struct BadCase {
    std::string text;
    std::string message;  // after "profile.json: "
};

TEST(ProfileReaderTest, RefusesABadFileWithOneMessageNamingTheField) {
    const BadCase cases[] = {
        // Values outside their lists, or of the wrong type.
        {Profiled(R"("ports": [{}, {}, {"baud": 12345}, {}])"),
         "ports[2].baud: 12345 is not one of " + kBauds},
        {Profiled(R"("hub_port": {"baud": "9600"})"),
         "hub_port.baud: \"9600\" is not one of " + kBauds},
        {Profiled(R"("hub_port": {"baud": 9600.0})"),
         "hub_port.baud: 9600.0 is not one of " + kBauds},
        {Profiled(R"("hub_port": {"data_bits": 7})"), "hub_port.data_bits: 7 is not one of 8, 9"},
        {Profiled(R"("hub_port": {"stop_bits": 1})"),
         R"(hub_port.stop_bits: 1 is not one of "1", "0.5", "2", "1.5")"},
        {Profiled(R"("ports": [{}, {}, {}, {"parity": "space"}])"),
         R"(ports[3].parity: "space" is not one of "none", "even", "odd")"},
        {Profiled(R"("hub_port": {"baud": ")" + std::string(60, 'x') + "\"}"),
         "hub_port.baud: \"" + std::string(35, 'x') + "... is not one of " + kBauds},
        {Profiled(R"("frame_timeout_ms": 65536)"),
         "frame_timeout_ms: 65536 is not a whole number from 0 to 65535"},
        {Profiled(R"("forward_interval_ms": -1)"),
         "forward_interval_ms: -1 is not a whole number from 0 to 65535"},
        {Profiled(R"("slave_timeout_ms": 1.5)"),
         "slave_timeout_ms: 1.5 is not a whole number from 0 to 65535"},
        {Profiled(R"("slave_timeout_ms": "200")"),
         "slave_timeout_ms: \"200\" is not a whole number from 0 to 65535"},
        {Profiled(R"("frame_timeout_ms": null)"),
         "frame_timeout_ms: null is not a whole number from 0 to 65535"},
        {Profiled(R"("frame_timeout_ms": 18446744073709551615)"),
         "frame_timeout_ms: 18446744073709551615 is not a whole number from 0 to 65535"},
        {Profiled(R"("multi_master": 1)"), "multi_master: 1 is not true or false"},
        // Shape.
        {Profiled(R"("ports": [{}, {}, {}])"),
         "ports: an array of 3 items is not an array of 4 objects (distribution ports 1-4)"},
        {Profiled(R"("ports": {"0": {}})"),
         "ports: an object is not an array of 4 objects (distribution ports 1-4)"},
        {Profiled(R"("ports": [{}, {}, 5, {}])"),
         "ports[2]: 5 is not an object (keys: " + kPortKeys + ")"},
        {Profiled(R"("hub_port": null)"),
         "hub_port: null is not an object (keys: " + kPortKeys + ")"},
        {R"(["marovel-profile", 1])", "an array of 2 items is not an object"},
        {Profiled(R"("colour": "red")"), "colour: unknown key (allowed: " + kTopKeys + ")"},
        {Profiled(R"("a b\n": 1)"), "\"a b\\n\": unknown key (allowed: " + kTopKeys + ")"},
        {Profiled(R"("ports": [{"speed": 9600}, {}, {}, {}])"),
         "ports[0].speed: unknown key (allowed: " + kPortKeys + ")"},
        {Profiled(R"("ports": [{}, {"baud": 9600, "baud": 1200}, {}, {}])"),
         "ports[1].baud: given twice"},
        {Profiled(R"("frame_timeout_ms": 20, "frame_timeout_ms": 20)"),
         "frame_timeout_ms: given twice"},
        // The first fault in the file's order is the one reported.
        {Profiled(R"("frame_timeout_ms": -1, "hub_port": {"baud": 1})"),
         "frame_timeout_ms: -1 is not a whole number from 0 to 65535"},
        // Format and version, before anything else.
        {R"({"colour": "red"})", "format: missing (must be \"marovel-profile\")"},
        {R"({"format": "marovel", "version": 1})",
         "format: \"marovel\" is not \"marovel-profile\""},
        {R"({"format": "marovel-profile"})", "version: missing (must be 1)"},
        {R"({"format": "marovel-profile", "version": 2})",
         "version: 2 is not supported (supported: 1)"},
        {R"({"format": "marovel-profile", "version": "1"})",
         "version: \"1\" is not supported (supported: 1)"},
        {R"({"format": "marovel-profile", "version": 1.0})",
         "version: 1.0 is not supported (supported: 1)"},
        // A NUL byte is no end of the file: after the value it is trailing
        // content like any other.
        {Profiled("") + std::string("\0{garbage", 9),
         "line 1, column 44: syntax error while parsing value - unexpected NUL byte; expected "
         "end of input"},
        {Profiled("") + "\n  " + std::string("\0", 1),
         "line 2, column 3: syntax error while parsing value - unexpected NUL byte; expected end "
         "of input"},
    };
    for (const BadCase& c : cases) {
        const ProfileReading reading = ReadProfile(c.text, "profile.json");
        EXPECT_EQ(reading.error, "profile.json: " + c.message) << c.text;
        EXPECT_EQ(reading.profile, Profile{}) << c.text;
    }
}

// Text that is not JSON: the parser words the fault; the message gives the
// file, the place as "line L, column C", a NUL byte by name (the parser
// takes it for the end of the text), and no byte that is not printable
// ASCII, whatever the file holds.
TEST(ProfileReaderTest, TextThatIsNotJsonIsPlacedInTheFile) {
    const struct {
        std::string text;
        std::string place;
        std::string named;  // also in the message, when not empty
    } cases[] = {
        {"", "line 1, column 1", ""},
        {"{\"format\": \"marovel-profile\",\n  \"version\": 1,\n  \"hub_port\": {\"baud\": "
         "9600,}\n}",
         "line 3, column 29", ""},
        {Profiled("") + " x", "line 1, column 45", ""},
        {std::string("{\0}", 3), "line 1, column 2", "unexpected NUL byte"},
        {Profiled(std::string(R"("x": "a)") + std::string("\0", 1) + "\""), "line 1, column 52",
         ""},
        {Profiled(std::string(R"("x": ")") + "\xFF\""), "line 1, column 51", "\\xFF"},
    };
    for (const auto& c : cases) {
        const ProfileReading reading = ReadProfile(c.text, "profile.json");
        const std::string prefix = "profile.json: " + c.place + ": ";
        EXPECT_EQ(reading.error.rfind(prefix, 0), 0u) << reading.error;
        EXPECT_GT(reading.error.size(), prefix.size()) << reading.error;
        EXPECT_EQ(reading.error.find("json.exception"), std::string::npos) << reading.error;
        EXPECT_TRUE(std::all_of(reading.error.begin(), reading.error.end(), [](char ch) {
            return ch >= 0x20 && ch < 0x7F;
        })) << reading.error;
        if (!c.named.empty()) {
            EXPECT_NE(reading.error.find(c.named), std::string::npos) << reading.error;
        }
        // The real end of the text, or any other fault, is not called a NUL.
        if (c.named != "unexpected NUL byte") {
            EXPECT_EQ(reading.error.find("NUL byte"), std::string::npos) << reading.error;
        }
        EXPECT_EQ(reading.profile, Profile{}) << c.text;
    }
}

struct GoodCase {
    std::string text;
    void (*expect)(Profile&);  // from nothing given
};

void Give(Profile& profile, int field, int value) {
    SetFieldValue(profile.values, field, value);
    profile.given.set(static_cast<size_t>(field));
}

TEST(ProfileReaderTest, TakesExactlyTheFieldsAFileGives) {
    const GoodCase cases[] = {
        {Profiled(""), [](Profile&) {}},
        // ports[2] is distribution port 3: fields 12-15.
        {Profiled(R"("ports": [{}, {}, {"baud": 115200}, {}])"),
         [](Profile& p) { Give(p, 12, 9); }},
        {Profiled(R"("hub_port": {"parity": "EVEN"}, "ports": [{"parity": "Odd"}, {}, {}, {}])"),
         [](Profile& p) {
             Give(p, 3, 1);
             Give(p, 7, 2);
         }},
        {Profiled(R"("hub_port": {"baud": null, "data_bits": 9, "stop_bits": "1.5"})"),
         [](Profile& p) {
             Give(p, 0, -1);
             Give(p, 1, 1);
             Give(p, 2, 3);
         }},
        {Profiled(R"("multi_master": true, "slave_timeout_ms": 65535, "frame_timeout_ms": 0)"),
         [](Profile& p) {
             Give(p, kMultiMasterField, 1);
             Give(p, kSlaveTimeoutField, 65535);
             Give(p, kFrameTimeoutField, 0);
         }},
        // Key order is free; a byte-order mark is allowed.
        {"\xEF\xBB\xBF{\"version\": 1, \"forward_interval_ms\": 7, \"format\": "
         "\"marovel-profile\"}",
         [](Profile& p) { Give(p, kForwardIntervalField, 7); }},
    };
    for (const GoodCase& c : cases) {
        const ProfileReading reading = ReadProfile(c.text, "profile.json");
        Profile expected;
        c.expect(expected);
        EXPECT_EQ(reading.error, "") << c.text;
        EXPECT_EQ(reading.profile, expected) << c.text;
    }
}

}  // namespace
}  // namespace marovel
