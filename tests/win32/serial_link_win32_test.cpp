// The Win32 serial link on COM1, which Wine shows on a pseudo-terminal whose
// other end marovel-device-host plays: what the window receives and when,
// how the close ends the reader, what a failed open leaves behind, how the
// port is set up, and a device that vanishes.
//
// Where Wine on a pseudo-terminal differs from Windows (a second exclusive
// open succeeds; an idle WaitCommEvent fails after a few milliseconds), the
// checks that hold only on Windows say so and are skipped under Wine; the
// link must still end every exchange correctly and never spin there.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/serial_link.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

constexpr milliseconds kPatience{3000};  // for things that happen at once
constexpr double kStopBoundMs = 500;
constexpr const char* kPort = "COM1";

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double CloseAndTime() {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(CloseSerialLink(), 1);
    return MillisecondsSince(start);
}

std::vector<size_t> BlockLengths(const RxWindow& window) {
    std::vector<size_t> lengths;
    for (const ReceivedBlock& block : window.Blocks()) {
        lengths.push_back(block.bytes.size());
    }
    return lengths;
}

DWORD HandleCount() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    EXPECT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
    const auto ticks = [](FILETIME t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;  // 100 ns units
}

class Win32LinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.Connected()) << "run under marovel-device-host"; }
    void TearDown() override {
        CloseSerialLink();
        EXPECT_EQ(g_bLinkOpen, 0);
    }
    int Open() { return OpenSerialLink(&settings, kPort); }

    DeviceControl device;
    RxWindow window;
    LinkSettings settings{window.Handle(), 115200, 8, kOneStopBit, kNoParity, 1, 1};
};

TEST_F(Win32LinkTest, QueuedBytesArriveInOrderInBlocksOfOneReadEach) {
    struct Case {
        uint32_t queued;
        std::vector<size_t> blocks;
    };
    const Case cases[] = {{1, {1}}, {2048, {2048}}, {2049, {2048, 1}}, {3000, {2048, 952}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        // All the bytes wait in the queue before the reader's first look.
        device.Send(c.queued, static_cast<int>(c.queued));
        ASSERT_TRUE(device.WaitQueued(c.queued, kPatience));
        RxWindow receiver;
        settings.owner = receiver.Handle();
        ASSERT_EQ(Open(), 1);
        EXPECT_EQ(g_bLinkOpen, 1);
        ASSERT_TRUE(receiver.PumpUntilReceived(c.queued, kPatience));
        EXPECT_EQ(BlockLengths(receiver), c.blocks);
        EXPECT_EQ(receiver.Received(), Pattern(c.queued, static_cast<int>(c.queued)));
        for (const ReceivedBlock& block : receiver.Blocks()) {
            EXPECT_EQ(block.zeroByte, 0) << "behind a block of " << block.bytes.size();
        }
        CloseSerialLink();
    }
}

TEST_F(Win32LinkTest, CloseWhileTheReaderWaitsEndsItAtOnce) {
    ASSERT_EQ(Open(), 1);
    // Nothing is queued: the reader waits for data (or, under Wine, rests
    // between waits that fail), and only the close's wake-up ends that.
    PumpUntil(milliseconds(50), [] { return false; });
    const double closeMs = CloseAndTime();
    std::printf("close while the reader waits: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
    EXPECT_EQ(g_bLinkOpen, 0);
}

TEST_F(Win32LinkTest, CloseWhileADeliveryWaitsGivesUpAfterHalfASecondAndTheBlockStillArrives) {
    ASSERT_EQ(Open(), 1);
    device.Text("pending");
    ASSERT_TRUE(WaitForSentMessage(kPatience));
    const double closeMs = CloseAndTime();
    std::printf("close while a delivery waits: %.2f ms\n", closeMs);
    EXPECT_GE(closeMs, kStopBoundMs - 1);
    EXPECT_LT(closeMs, 2 * kStopBoundMs);
    EXPECT_EQ(g_bLinkOpen, 0);
    EXPECT_TRUE(window.Blocks().empty());
    ASSERT_TRUE(window.PumpUntilReceived(7, kPatience));
    EXPECT_EQ(window.Received(), "pending");
}

TEST_F(Win32LinkTest, AReaderThatOutlivesItsCloseNeverTouchesTheNextLink) {
    ASSERT_EQ(Open(), 1);
    device.Text("old");
    ASSERT_TRUE(WaitForSentMessage(kPatience));
    CloseSerialLink();  // gives up on the reader after 500 ms

    ASSERT_EQ(Open(), 1);  // the same port, opened anew
    device.Text("new");
    ASSERT_TRUE(PumpUntil(kPatience, [&] { return window.Blocks().size() >= 2; }));
    ASSERT_EQ(window.Blocks().size(), 2u);
    EXPECT_EQ(window.Blocks()[0].bytes, "old");  // the outliving reader's last block
    EXPECT_EQ(window.Blocks()[1].bytes, "new");  // from the second link's own reader
    // The old reader, released by the delivery above, ends without reading
    // the port again; give a faulty one time to show itself.
    EXPECT_FALSE(PumpUntil(milliseconds(200), [&] { return window.Blocks().size() > 2; }));
    device.Text("more");
    ASSERT_TRUE(window.PumpUntilReceived(10, kPatience));
    EXPECT_EQ(window.Blocks().back().bytes, "more");
    EXPECT_LT(CloseAndTime(), kStopBoundMs);
}

TEST_F(Win32LinkTest, ClosingAfterTheWindowHasGoneDeliversNothingAndDoesNotWait) {
    ASSERT_EQ(Open(), 1);
    device.Text("late");
    ASSERT_TRUE(WaitForSentMessage(kPatience));
    window.Destroy();  // the window goes with the link still open
    const double closeMs = CloseAndTime();
    std::printf("close after the window has gone: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
    PumpUntil(milliseconds(50), [] { return false; });
    EXPECT_TRUE(window.Blocks().empty());
}

TEST_F(Win32LinkTest, PortsThatCannotBeOpenedFailWithoutAMessageAndHoldNothing) {
    std::vector<std::string> notices;
    SetDefaultLinkNotice([&](std::string_view text) { notices.emplace_back(text); });
    const std::pair<std::string, LinkFailureStage> rows[] = {
        {"COM7", LinkFailureStage::kNotFound},   // no such port
        {"COM42", LinkFailureStage::kNotFound},  // through \\.\, as ports from 10 on need
        {"NUL", LinkFailureStage::kNotSerialPort},
    };
    for (const auto& [name, stage] : rows) {
        SCOPED_TRACE(name);
        const DWORD before = HandleCount();
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(OpenSerialLink(&settings, name.c_str()), 0);
            EXPECT_EQ(g_bLinkOpen, 0);
            EXPECT_EQ(HandleCount(), before);
            EXPECT_EQ(LastLinkFailure().stage, stage);
            EXPECT_EQ(LastLinkFailure().port, name);
        }
    }
    EXPECT_TRUE(notices.empty());
    SetDefaultLinkNotice({});
    EXPECT_EQ(Open(), 1);  // and the real port opens as ever
}

TEST_F(Win32LinkTest, AnOpenLinkHoldsItsPortExclusively) {
    ASSERT_EQ(Open(), 1);
    const HANDLE second = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (UnderWine()) {
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        }
        GTEST_SKIP() << "Windows only: Wine lets a second exclusive open of a port through";
    }
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(), 0);  // this program's own second open, too
    EXPECT_EQ(LastLinkFailure().stage, LinkFailureStage::kBusy);
}

TEST_F(Win32LinkTest, CloseWithoutALinkOrTwiceDoesNothing) {
    const DWORD before = HandleCount();
    EXPECT_EQ(CloseSerialLink(), 1);
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(CloseSerialLink(), 1);
    EXPECT_EQ(CloseSerialLink(), 1);
    EXPECT_EQ(g_bLinkOpen, 0);
    EXPECT_EQ(HandleCount(), before);
    EXPECT_EQ(Open(), 1);  // and the port opens again as the first time
}

TEST_F(Win32LinkTest, WriteReturnsTheCountAndTheDeviceGetsExactlyTheBytes) {
    EXPECT_EQ(WriteSerialLink("GET", 3), 0u);  // no link: nothing to write to
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(WriteSerialLink("GET", 3), 3u);
    EXPECT_EQ(device.Receive(3, kPatience), "GET");
    EXPECT_EQ(device.Receive(1, milliseconds(0)), "");
}

TEST_F(Win32LinkTest, EveryByteValuePassesUnchangedBothWays) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) {
        all[static_cast<size_t>(i)] = static_cast<char>(i);
    }
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(WriteSerialLink(all.data(), 256), 256u);
    EXPECT_EQ(device.Receive(256, kPatience), all);
    device.Bytes(all);
    ASSERT_TRUE(window.PumpUntilReceived(256, kPatience));
    EXPECT_EQ(window.Received(), all);
}

TEST_F(Win32LinkTest, ThePortIsSetRawAt115200WithOneStopBitAndNoFlowControl) {
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(device.LineSettings(),
              "speed=115200 csize=8 parenb=0 cstopb=0 crtscts=0 icanon=0 echo=0 opost=0 ixon=0 "
              "icrnl=0");
    CloseSerialLink();
    LinkSettings slow = settings;
    slow.baudRate = 9600;
    slow.stopBits = kTwoStopBits;
    ASSERT_EQ(OpenSerialLink(&slow, kPort), 1);
    EXPECT_EQ(device.LineSettings(),
              "speed=9600 csize=8 parenb=0 cstopb=1 crtscts=0 icanon=0 echo=0 opost=0 ixon=0 "
              "icrnl=0");
}

TEST_F(Win32LinkTest, LineSettingsThePortRefusesFailTheOpenWithNothingHeld) {
    struct Case {
        const char* what;
        uint32_t byteSize, stopBits, parity;
        const char* named;
    };
    const Case cases[] = {
        {"9 data bits", 9, kOneStopBit, kNoParity, "115200 9N1"},
        {"stop-bit code 3", 8, 3, kNoParity, "115200 8N?"},
        {"parity code 5", 8, kOneStopBit, 5, "115200 8?1"},
    };
    const DWORD before = HandleCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkSettings refused{window.Handle(), 115200, c.byteSize, c.stopBits, c.parity, 1, 1};
        EXPECT_EQ(OpenSerialLink(&refused, kPort), 0);
        EXPECT_EQ(g_bLinkOpen, 0);
        EXPECT_EQ(HandleCount(), before);
        EXPECT_EQ(LastLinkFailure().stage, LinkFailureStage::kSettingsRefused);
        EXPECT_EQ(LastLinkFailure().lineSettings, c.named);
    }
    EXPECT_EQ(Open(), 1);
}

TEST_F(Win32LinkTest, AnIdleLinkAndAVanishedDeviceCostNoCpuAndTheCloseIsQuick) {
    double start = ProcessCpuMs();
    PumpUntil(milliseconds(1000), [] { return false; });
    std::printf("CPU time over 1 s, no link: %.2f ms\n", ProcessCpuMs() - start);
    ASSERT_EQ(Open(), 1);
    device.Text("x");
    ASSERT_TRUE(window.PumpUntilReceived(1, kPatience));

    // Idle: on Windows the reader waits; under Wine its waits fail every few
    // milliseconds, and it must rest rather than spin.
    start = ProcessCpuMs();
    PumpUntil(milliseconds(1000), [] { return false; });
    const double idleMs = ProcessCpuMs() - start;
    std::printf("CPU time over 1 s, link idle: %.2f ms\n", idleMs);
    EXPECT_LT(idleMs, 100);

    device.Unplug();
    start = ProcessCpuMs();
    EXPECT_FALSE(PumpUntil(milliseconds(1000), [&] { return window.Blocks().size() > 1; }));
    const double goneMs = ProcessCpuMs() - start;
    std::printf("CPU time over 1 s, device gone: %.2f ms\n", goneMs);
    EXPECT_LT(goneMs, 100);

    const double closeMs = CloseAndTime();
    std::printf("close with the device gone: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);

    // The port itself gone: the next open fails and holds nothing. Windows
    // finds no such port; Wine opens the dangling name as some file that is
    // no serial port.
    device.RemovePort();
    const DWORD before = HandleCount();
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(HandleCount(), before);
    EXPECT_EQ(LastLinkFailure().stage,
              UnderWine() ? LinkFailureStage::kNotSerialPort : LinkFailureStage::kNotFound);
    device.Replug();
    EXPECT_EQ(Open(), 1);
}

TEST_F(Win32LinkTest, TheReaderRunsOneStepBelowNormalPriority) {
    const auto belowNormal = [] {
        int count = 0;
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
                continue;
            }
            const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
            if (thread != nullptr) {
                count += GetThreadPriority(thread) == THREAD_PRIORITY_BELOW_NORMAL ? 1 : 0;
                CloseHandle(thread);
            }
        }
        CloseHandle(snapshot);
        return count;
    };
    const int before = belowNormal();
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(belowNormal(), before + 1);
    CloseSerialLink();
    EXPECT_EQ(belowNormal(), before);
}

}  // namespace
}  // namespace marovel::test
