// Ports named on the command line, listed after the system's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/port_list.h"

namespace marovel::test {
namespace {

// Runs WithExtraPorts over a table of fake system lists and extra names. The system's names must
// come first in their own order, and after them the extras that are not listed yet. Each row wraps
// its own source, calls the result once and compares both the return value and the vector.
struct Case {
    const char* name;
    std::optional<std::vector<std::string>> system;  // nullopt: cannot be read
    std::vector<std::string> extras;
    std::optional<std::vector<std::string>> listed;  // nullopt: cannot be read
};

TEST(ExtraPortsTest, FollowTheSystemsPortsOnceEach) {
    const Case cases[] = {
        {"none",
         std::vector<std::string>{"/dev/ttyS0"},
         {},
         std::vector<std::string>{"/dev/ttyS0"}},
        {"after the system's",
         std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyS0"},
         {"/dev/pts/7", "/dev/serial/by-id/usb-x"},
         std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyS0", "/dev/pts/7",
                                  "/dev/serial/by-id/usb-x"}},
        {"already listed or named twice",
         std::vector<std::string>{"/dev/ttyUSB0"},
         {"/dev/ttyUSB0", "/dev/pts/7", "/dev/pts/7"},
         std::vector<std::string>{"/dev/ttyUSB0", "/dev/pts/7"}},
        {"system unreadable", std::nullopt, {"/dev/pts/7"}, std::vector<std::string>{"/dev/pts/7"}},
        {"nothing at all", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const PortListSource system = [&c](std::vector<std::string>& names) {
            if (!c.system) {
                return false;
            }
            names = *c.system;
            return true;
        };
        // The stale entry tells replacing from leaving alone. With the system unreadable and
        // /dev/pts/7 named, the call still succeeds and the entry must be gone; with no extras
        // either, the call fails and the entry must stay.
        std::vector<std::string> names = {"left from before"};
        const bool read = WithExtraPorts(system, c.extras)(names);
        EXPECT_EQ(read, c.listed.has_value()) << c.name;
        EXPECT_EQ(names, c.listed.value_or(std::vector<std::string>{"left from before"})) << c.name;
    }
}

}  // namespace
}  // namespace marovel::test
