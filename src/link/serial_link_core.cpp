// The serial link, written once over the platform's port I/O (port_io.h).
//
// Principles of operation:
// - Each open link is one ReaderState: its PortIo, run flag, receiver and
//   block, shared by the link and by its reader. A reader that outlives its
//   close therefore only ever sees its own port, signals and block, never
//   those of a later link.
// - The reader runs passes until it finds the run flag cleared at the end of
//   one, then signals its exit. Each pass reads what is queued, or waits for
//   data; what it read is handed to the receiver, and the reader waits until
//   the receiver has handled it, so the block needs no lock.
// - Every delivery wakes the window thread and waits for it, which costs far
//   more than reading the bytes. A hub that forwards bus traffic sends a byte
//   or a short run at a time, so after a short delivery the reader lets
//   kRxGatherTime pass before it reads again, resting on its wake-up only
//   (the close still ends that rest at once), and what came meanwhile goes in
//   one block. A full block is read at once; so is everything after a long
//   delivery, since a flood must not wait: the port's queue holds only 4 KiB,
//   and a flood read in blocks often finds less than a full one left. Bytes
//   that come after a quiet spell are read at once, so an answer is not held
//   up.
// - A port that fails (a device unplugged) fails every call at once; the
//   reader rests before it looks again instead of passing at full speed.
// - The close wakes the reader, clears its flag and waits at most 500 ms for
//   it. The reader may be blocked delivering a block to the very thread that
//   closes (the window thread in the window program); then the close gives up,
//   releases the port and lets the reader end on its own once its block has
//   been handled. It holds the state, so nothing it touches is freed under it.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "link/port_io.h"
#include "link/reader_thread.h"
#include "link/serial_link.h"

namespace marovel {
namespace {

constexpr std::string_view kTextEventFailed = "为重叠读创建事件对象失败";

// A delivery this long shows bytes coming faster than a gather time could
// hold: at 115200 baud a gather time brings about 116 bytes, while blocks
// short of 2048 in a flood were 512 bytes or more (bench/rx_throughput).
constexpr uint32_t kLongDelivery = kRxBlockCapacity / 4;

struct ReaderState {
    ReaderState(RxSinkHandle receiver, std::unique_ptr<PortIo> port)
        : owner(std::move(receiver)), io(std::move(port)) {}

    std::atomic<bool> run{false};
    const RxSinkHandle owner;
    const std::unique_ptr<PortIo> io;
    RxBlock block{};
};

void RunReader(ReaderState& state) {
    LinkClock::time_point readFrom = LinkClock::time_point::min();
    do {
        const PassResult pass =
            state.io->ReadPass(std::span<uint8_t>(state.block.data, kRxBlockCapacity), readFrom);
        if (pass.received > 0) {
            state.block.length = pass.received;
            state.block.data[pass.received] = 0;
            if (state.owner) {
                // Returns once the receiver has handled the block (at once
                // when the receiving window has gone).
                state.owner->Deliver(state.block);
            }
            readFrom = pass.received < kLongDelivery ? LinkClock::now() + kRxGatherTime
                                                     : LinkClock::time_point::min();
        } else if (pass.early) {
            state.io->RestUntil(readFrom);
        } else if (pass.failed) {
            state.io->RestUntil(LinkClock::now() + state.io->FailedPassRest());
        }
    } while (state.run.load());
    state.io->SignalExit();
}

class SerialLinkCore final : public SerialLink {
public:
    explicit SerialLinkCore(LinkNotice notice)
        : m_notice(std::move(notice)), m_opener(MakePortOpener()) {}
    ~SerialLinkCore() override { Close(); }
    SerialLinkCore(const SerialLinkCore&) = delete;
    SerialLinkCore& operator=(const SerialLinkCore&) = delete;

    bool Open(const LinkSettings& settings, const std::string& portName) override;
    size_t Write(std::span<const uint8_t> bytes) override;
    void Close() override;
    bool IsOpen() const override { return m_state != nullptr; }
    const LinkFailure& LastFailure() const override { return m_failure; }

private:
    const LinkNotice m_notice;
    const std::unique_ptr<PortOpener> m_opener;
    std::shared_ptr<ReaderState> m_state;  // the open link; none while closed
    ReaderThread m_reader;                 // the open link's reader
    LinkFailure m_failure;
};

bool SerialLinkCore::Open(const LinkSettings& settings, const std::string& portName) {
    std::unique_ptr<PortIo> io = m_opener->Open(settings, portName, m_notice, m_failure);
    if (!io) {
        return false;
    }
    auto state = std::make_shared<ReaderState>(settings.owner, std::move(io));
    // Raised before the reader starts, so that a close that comes before its
    // first pass still stops it.
    state->run = true;
    ReaderThread reader;
    if (const std::error_code error = reader.Start([state] { RunReader(*state); })) {
        Fail(m_failure, LinkFailureStage::kSystem, portName, error);
        state->io->Release();
        return false;
    }
    // One port at a time. A caller that opens without closing first gets its
    // new link, and the old one is closed; a port this program already holds
    // fails above, as it is held exclusively.
    Close();
    m_state = std::move(state);
    m_reader = std::move(reader);
    m_failure = LinkFailure{};
    return true;
}

size_t SerialLinkCore::Write(std::span<const uint8_t> bytes) {
    return m_state ? m_state->io->Write(bytes) : 0;
}

void SerialLinkCore::Close() {
    if (!m_state) {
        return;
    }
    const std::shared_ptr<ReaderState> state = std::move(m_state);
    ReaderThread reader = std::move(m_reader);
    state->io->Wake();
    state->run = false;
    if (state->io->WaitForExit(kStopWait)) {
        reader.Join();  // it has left its loop, so this returns at once
    }
    state->io->Release();
}

}  // namespace

std::unique_ptr<SerialLink> MakePlatformSerialLink(LinkNotice notice) {
    return std::make_unique<SerialLinkCore>(std::move(notice));
}

void ReportEventFailure(const LinkNotice& notice) {
    if (notice) {
        notice(kTextEventFailed);
    } else {
        std::fprintf(stderr, "marovel: %.*s\n", static_cast<int>(kTextEventFailed.size()),
                     kTextEventFailed.data());
    }
}

std::string LineSettingsText(const LinkSettings& settings) {
    static constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
    const auto parity = static_cast<uint8_t>(settings.parity);
    const auto stopBits = static_cast<uint8_t>(settings.stopBits);
    std::string text = std::to_string(settings.baudRate) + " ";
    text += std::to_string(settings.byteSize);
    text += parity <= static_cast<uint8_t>(Parity::kSpace) ? kParityLetters[parity] : '?';
    text += stopBits <= static_cast<uint8_t>(StopBits::kTwo) ? kStopBits[stopBits] : "?";
    return text;
}

LinkFailure& Fail(LinkFailure& failure, LinkFailureStage stage, std::string_view port,
                  std::error_code error) {
    failure = LinkFailure{};
    failure.stage = stage;
    failure.error = error;
    failure.port = port;
    return failure;
}

}  // namespace marovel
