// The serial link's contract on a real port of each platform (link_contract.h):
// what the window receives and when, how the close ends the reader, what an
// open that fails leaves behind, what a write does, how the port is set up,
// and a device that vanishes.
#include "link_contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marovel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPatience{3000};  // for things that happen at once
constexpr double kStopBoundMs = 500;

static_assert(sizeof RxBlock{}.data == kRxBlockCapacity + 1, "room for 2048 bytes and a zero byte");

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<size_t> BlockLengths(const LinkWindow& window) {
    std::vector<size_t> lengths;
    for (const ReceivedBlock& block : window.Blocks()) {
        lengths.push_back(block.bytes.size());
    }
    return lengths;
}

std::string AllByteValues() {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    }
    return bytes;
}

}  // namespace

void LinkContract::SetUp() {
    fixture = GetParam().make();
    ASSERT_NE(fixture, nullptr);
    ASSERT_EQ(fixture->Problem(), "");
    device = &fixture->Device();
    window = fixture->NewWindow();
    settings = HubLinkSettings(window->Handle());
    link = MakePlatformSerialLink([this](std::string_view text) { notices.emplace_back(text); });
}

void LinkContract::TearDown() {
    if (link) {
        link->Close();
        EXPECT_FALSE(link->IsOpen());
    }
}

double LinkContract::CloseAndTime() {
    const Clock::time_point start = Clock::now();
    link->Close();
    return MillisecondsSince(start);
}

TEST_P(LinkContract, QueuedBytesArriveInOrderInBlocksOfOneReadEach) {
    struct Case {
        uint32_t queued;
        std::vector<size_t> blocks;
    };
    const Case cases[] = {{1, {1}}, {2048, {2048}}, {2049, {2048, 1}}, {3000, {2048, 952}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        // All the bytes wait in the queue before the reader's first look.
        const std::string sent = Pattern(c.queued, static_cast<int>(c.queued));
        device->Send(sent);
        ASSERT_TRUE(device->WaitQueued(c.queued, kPatience));
        const std::unique_ptr<LinkWindow> receiver = fixture->NewWindow();
        settings.owner = receiver->Handle();
        ASSERT_TRUE(Open());
        EXPECT_TRUE(link->IsOpen());
        ASSERT_TRUE(receiver->PumpUntilReceived(c.queued, kPatience));
        EXPECT_EQ(BlockLengths(*receiver), c.blocks);
        EXPECT_EQ(receiver->Received(), sent);
        for (const ReceivedBlock& block : receiver->Blocks()) {
            EXPECT_EQ(block.zeroByte, 0) << "behind a block of " << block.bytes.size();
        }
        link->Close();
    }
}

// Bytes that follow a delivery closely are held until kRxGatherTime has
// passed since it ended, and then go together. The bytes come while the
// first delivery waits for the window, so the reader finds them queued as
// soon as that delivery ends; the time is taken before the window handles
// it and after the next one is waiting, so load only lengthens what is
// measured.
TEST_P(LinkContract, BytesThatFollowADeliveryCloselyWaitForTheGatherTimeAndGoTogether) {
    ASSERT_TRUE(Open());
    device->Send("a");
    ASSERT_TRUE(window->WaitPending(kPatience));
    device->Send("b");
    device->Send("c");
    ASSERT_TRUE(device->WaitQueued(2, kPatience));
    const Clock::time_point beforeFirstHandled = Clock::now();
    ASSERT_EQ(window->HandlePending(), 1u);
    ASSERT_TRUE(window->WaitPending(kPatience));
    const double gapMs = MillisecondsSince(beforeFirstHandled);
    std::printf("from the first delivery to the next: at least %.2f ms\n", gapMs);
    const double gatherMs = std::chrono::duration<double, std::milli>(kRxGatherTime).count();
    EXPECT_GE(gapMs, gatherMs);
    ASSERT_TRUE(window->PumpUntilReceived(3, kPatience));
    EXPECT_EQ(BlockLengths(*window), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(window->Received(), "abc");
}

TEST_P(LinkContract, CloseWhileTheReaderWaitsEndsItAtOnce) {
    ASSERT_TRUE(Open());
    // Nothing is queued: the reader waits for data (or, under Wine, rests
    // between waits that fail), and only the close's wake-up ends that.
    window->Pump(milliseconds(50), [] { return false; });
    const double closeMs = CloseAndTime();
    std::printf("close while the reader waits: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
    EXPECT_FALSE(link->IsOpen());
}

TEST_P(LinkContract, CloseWhileADeliveryWaitsGivesUpAfterHalfASecondAndTheBlockStillArrives) {
    ASSERT_TRUE(Open());
    device->Send("pending");
    ASSERT_TRUE(window->WaitPending(kPatience));
    const double closeMs = CloseAndTime();
    std::printf("close while a delivery waits: %.2f ms\n", closeMs);
    EXPECT_GE(closeMs, kStopBoundMs - 1);
    EXPECT_LT(closeMs, 2 * kStopBoundMs);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_TRUE(window->Blocks().empty());
    ASSERT_TRUE(window->PumpUntilReceived(7, kPatience));
    EXPECT_EQ(window->Received(), "pending");
}

// The next link is on a second port where the platform's tests have one,
// else on the same port opened anew.
TEST_P(LinkContract, AReaderThatOutlivesItsCloseNeverTouchesTheNextLink) {
    const std::unique_ptr<LinkDevice> second = fixture->SecondDevice();
    LinkDevice& next = second ? *second : *device;
    ASSERT_TRUE(Open());
    device->Send("old");
    ASSERT_TRUE(window->WaitPending(kPatience));
    link->Close();  // gives up on the reader after 500 ms
    if (second) {
        // Bytes that reach the first port after its close must stay unread.
        device->Send("after-close");
        ASSERT_TRUE(device->WaitQueued(11, kPatience));
    }

    ASSERT_TRUE(link->Open(settings, next.PortName()));
    next.Send("new");
    ASSERT_TRUE(window->Pump(kPatience, [&] { return window->Blocks().size() >= 2; }));
    ASSERT_EQ(window->Blocks().size(), 2u);
    EXPECT_EQ(window->Blocks()[0].bytes, "old");  // the outliving reader's last block
    EXPECT_EQ(window->Blocks()[1].bytes, "new");  // from the second link's own reader

    // The old reader, released by the delivery above, must end without
    // reading its port again; give a faulty one time to show itself.
    EXPECT_FALSE(window->Pump(milliseconds(200), [&] { return window->Blocks().size() > 2; }));
    if (second) {
        EXPECT_EQ(device->Queued(), 11u);
    }
    next.Send("more");
    ASSERT_TRUE(window->PumpUntilReceived(10, kPatience));
    EXPECT_EQ(window->Blocks().back().bytes, "more");
    EXPECT_LT(CloseAndTime(), kStopBoundMs);
}

TEST_P(LinkContract, ClosingAfterTheWindowHasGoneDeliversNothingAndDoesNotWait) {
    ASSERT_TRUE(Open());
    device->Send("late");
    ASSERT_TRUE(window->WaitPending(kPatience));
    window->Destroy();  // the window goes with the link still open
    const double closeMs = CloseAndTime();
    std::printf("close after the window has gone: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
    window->Pump(milliseconds(50), [] { return false; });
    EXPECT_TRUE(window->Blocks().empty());
}

TEST_P(LinkContract, PortsThatCannotBeOpenedFailWithoutAMessageAndHoldNothing) {
    for (const UnopenablePort& row : fixture->Unopenable()) {
        SCOPED_TRACE(row.name);
        const size_t before = fixture->HeldObjects();
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(link->Open(settings, row.name));
            EXPECT_FALSE(link->IsOpen());
            EXPECT_EQ(fixture->HeldObjects(), before);
            EXPECT_EQ(link->LastFailure().stage, row.stage);
            EXPECT_EQ(link->LastFailure().port, row.name);
        }
    }
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(Open());  // and the real port opens as ever
}

TEST_P(LinkContract, AnOpenLinkHoldsItsPortExclusively) {
    ASSERT_TRUE(Open());
    if (const std::string why = fixture->SecondOpenLetThrough(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_FALSE(fixture->AnotherProgramCanOpen());

    // Opening the port again from this program fails and leaves the link as it was.
    const size_t before = fixture->HeldObjects();
    EXPECT_FALSE(Open());
    EXPECT_EQ(fixture->HeldObjects(), before);
    EXPECT_TRUE(link->IsOpen());
    EXPECT_EQ(link->LastFailure().stage, LinkFailureStage::kBusy);  // this program's own hold
    device->Send("still here");
    ASSERT_TRUE(window->PumpUntilReceived(10, kPatience));
    EXPECT_EQ(window->Received(), "still here");

    link->Close();
    EXPECT_TRUE(fixture->AnotherProgramCanOpen());
}

TEST_P(LinkContract, CloseWithoutALinkOrTwiceDoesNothing) {
    const size_t before = fixture->HeldObjects();
    link->Close();
    EXPECT_FALSE(link->IsOpen());
    ASSERT_TRUE(Open());
    link->Close();
    link->Close();
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(fixture->HeldObjects(), before);
    EXPECT_TRUE(Open());  // and the port opens again as the first time
}

TEST_P(LinkContract, WriteReturnsTheCountAndTheDeviceGetsExactlyTheBytes) {
    EXPECT_EQ(link->Write(Bytes("GET")), 0u);  // no link: nothing to write to
    ASSERT_TRUE(Open());
    EXPECT_EQ(link->Write(Bytes("GET")), 3u);
    EXPECT_EQ(device->Receive(3, kPatience), "GET");
    EXPECT_EQ(device->Receive(1, milliseconds(0)), "");
}

TEST_P(LinkContract, AWriteThePortCannotTakeAtOnceGoesOnForAtMostASecond) {
    // Far more than a pseudo-terminal buffers (about 14 KiB).
    const std::string frame = Pattern(64 * 1024);
    ASSERT_TRUE(Open());

    std::string received;
    std::thread reader([&] { received = device->Receive(frame.size(), kPatience); });
    EXPECT_EQ(link->Write(Bytes(frame)), frame.size());
    reader.join();
    EXPECT_EQ(received, frame);  // a device that reads gets every byte, in order

    // A device that reads nothing: the write gives up after a second and
    // still reports the count, since it had started.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(link->Write(Bytes(frame)), frame.size());
    const double writeMs = MillisecondsSince(start);
    std::printf("write to a device that reads nothing: %.2f ms\n", writeMs);
    EXPECT_GE(writeMs, 999);
    EXPECT_LT(writeMs, 2000);
}

TEST_P(LinkContract, EveryByteValuePassesUnchangedBothWays) {
    const std::string all = AllByteValues();
    ASSERT_TRUE(Open());
    EXPECT_EQ(link->Write(Bytes(all)), 256u);
    EXPECT_EQ(device->Receive(256, kPatience), all);
    device->Send(all);
    ASSERT_TRUE(window->PumpUntilReceived(256, kPatience));
    EXPECT_EQ(window->Received(), all);
}

TEST_P(LinkContract, AnIdleLinkAndAnUnpluggedDeviceCostNoCpuAndTheCloseIsQuick) {
    ASSERT_TRUE(Open());
    device->Send("x");
    ASSERT_TRUE(window->PumpUntilReceived(1, kPatience));

    // Idle: the reader waits; under Wine its waits fail every few
    // milliseconds, and it must rest rather than spin.
    double start = fixture->ProcessCpuMs();
    window->Pump(milliseconds(1000), [] { return false; });
    const double idleMs = fixture->ProcessCpuMs() - start;
    std::printf("CPU time over 1 s, link idle: %.2f ms\n", idleMs);
    EXPECT_LT(idleMs, 100);

    // Gone: every wait on the port fails at once from now on.
    device->Unplug();
    start = fixture->ProcessCpuMs();
    EXPECT_FALSE(window->Pump(milliseconds(1000), [&] { return window->Blocks().size() > 1; }));
    const double goneMs = fixture->ProcessCpuMs() - start;
    std::printf("CPU time over 1 s, device gone: %.2f ms\n", goneMs);
    EXPECT_LT(goneMs, 100);

    EXPECT_EQ(link->Write(Bytes("GET")), 0u);  // refused by a port that has hung up

    const double closeMs = CloseAndTime();
    std::printf("close with the device gone: %.2f ms\n", closeMs);
    EXPECT_LT(closeMs, kStopBoundMs);
}

TEST_P(LinkContract, TheReaderRunsOneStepBelowNormalPriority) {
    const int before = fixture->ThreadsBelowNormal();
    ASSERT_TRUE(Open());
    device->Send("x");  // the reader is lowered before its first look at the port
    ASSERT_TRUE(window->PumpUntilReceived(1, kPatience));
    EXPECT_EQ(fixture->ThreadsBelowNormal(), before + 1);
    link->Close();
    EXPECT_EQ(fixture->ThreadsBelowNormal(), before);
}

TEST_P(LinkContract, ThePortIsSetRawWithTheGivenSpeedAndStopBitsAndNoFlowControl) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(device->LineSettings(),
              "speed=115200 csize=8 parenb=0 cstopb=0 crtscts=0 icanon=0 echo=0 opost=0 ixon=0 "
              "icrnl=0");
    link->Close();
    LinkSettings slow = settings;
    slow.baudRate = 9600;
    slow.stopBits = StopBits::kTwo;
    ASSERT_TRUE(link->Open(slow, device->PortName()));
    EXPECT_EQ(device->LineSettings(),
              "speed=9600 csize=8 parenb=0 cstopb=1 crtscts=0 icanon=0 echo=0 opost=0 ixon=0 "
              "icrnl=0");
}

TEST_P(LinkContract, LineSettingsThePortRefusesFailTheOpenWithNothingHeld) {
    const auto with = [](uint8_t byteSize, StopBits stopBits, Parity parity) {
        LinkSettings line = HubLinkSettings({});
        line.byteSize = byteSize;
        line.stopBits = stopBits;
        line.parity = parity;
        return line;
    };
    std::vector<RefusedSettings> cases = {
        {"9 data bits", with(9, StopBits::kOne, Parity::kNone), "115200 9N1"},
        {"stop-bit code 3", with(8, static_cast<StopBits>(3), Parity::kNone), "115200 8N?"},
        {"parity code 5", with(8, StopBits::kOne, static_cast<Parity>(5)), "115200 8?1"},
    };
    for (RefusedSettings& more : fixture->MoreRefusedSettings()) {
        cases.push_back(std::move(more));
    }
    const size_t before = fixture->HeldObjects();
    for (const RefusedSettings& c : cases) {
        SCOPED_TRACE(c.what);
        LinkSettings refused = c.settings;
        refused.owner = window->Handle();
        EXPECT_FALSE(link->Open(refused, device->PortName()));
        EXPECT_FALSE(link->IsOpen());
        EXPECT_EQ(fixture->HeldObjects(), before);
        EXPECT_EQ(link->LastFailure().stage, LinkFailureStage::kSettingsRefused);
        EXPECT_EQ(link->LastFailure().lineSettings, c.named);
    }
    // Nothing of the failed opens is left on the port.
    EXPECT_TRUE(fixture->AnotherProgramCanOpen());
    EXPECT_TRUE(Open());
}

}  // namespace marovel::test
