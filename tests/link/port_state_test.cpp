// Whether a port could be taken now, told without opening it: a real
// pseudo-terminal held by another process for a busy port, a child running
// as nobody for a port it may not open, a node that has gone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/port_state.h"
#include "support/forked_child.h"
#include "support/pty_pair.h"
#include "support/scratch_dir.h"

namespace marovel::test {
namespace {

std::string StateLine(const PortState& state) {
    static constexpr const char* kNames[] = {"free", "busy", "no permission", "gone"};
    return std::string(kNames[static_cast<int>(state.availability)]) + ": " +
           LinkFailureText(state.reason, TextLanguage::kEnglish);
}

TEST(PortState, FreeGoneBusyAndNotPermittedAreToldWithoutOpeningThePort) {
    PtyPair held;
    PtyPair free;
    // Nodes as /dev has them: a file, links to real ttys, one gone.
    const ScratchDir dev("port-state");
    const auto node = [&dev](const std::string& name) { return dev.Path() + "/" + name; };
    dev.File("ttyUSB0", "");
    ASSERT_EQ(symlink(held.SlavePath(), node("ttyUSB1").c_str()), 0);
    ASSERT_EQ(symlink(free.SlavePath(), node("ttyUSB2").c_str()), 0);
    auto holder = StartPortHolder(held.SlavePath(), "minicom");
    ASSERT_TRUE(holder);

    EXPECT_EQ(StateLine(ReadPortState(node("ttyUSB0"))), "free: ");
    EXPECT_EQ(StateLine(ReadPortState(node("ttyUSB1"))),
              "busy: busy, held by PID " + std::to_string(holder->Pid()) + " (minicom)");
    EXPECT_EQ(StateLine(ReadPortState(node("ttyUSB2"))), "free: ");
    EXPECT_EQ(StateLine(ReadPortState(node("ttyUSB3"))), "gone: not found (unplugged?)");

    // Another user, outside the node's group, is told which group may open it.
    constexpr gid_t kDialout = 20;
    ASSERT_EQ(chmod(dev.Path().c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(chown(node("ttyUSB0").c_str(), 0, kDialout), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(node("ttyUSB0").c_str(), 0660), 0) << std::strerror(errno);
    ForkedChild child([&node](const ForkedChild::Channel& channel) {
        if (!DropToNobody()) {
            channel.Report("cannot become nobody");
            return 1;
        }
        channel.Report(StateLine(ReadPortState(node("ttyUSB0"))));
        return 0;
    });
    EXPECT_EQ(child.Line(),
              "no permission: no permission: the port belongs to group dialout; add the user to "
              "it (sudo usermod -aG dialout $USER), then log in again");
}

}  // namespace
}  // namespace marovel::test
