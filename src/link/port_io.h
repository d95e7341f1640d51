// The seam between the serial link's shared core and the platform.
//
// The core (serial_link_core.cpp) owns the link's life: the reader's loop
// of passes and deliveries, the gather time, the stop with its bound, and
// the notices. A platform supplies only what touches its ports, in one
// PortIo per open link (port_io_posix.cpp: termios and poll;
// port_io_win32.cpp: overlapped Win32 I/O), and the reader's thread
// (reader_thread.h). The build picks the files.
//
// A PortIo is shared by the link that opened it and by that link's reader,
// which may outlive the link's close by the stop bound: it holds its own
// port, signals and records, and a port it has released is never used
// again, so that a reader that outlives its close never touches a later
// link. Every wait of the reader ends at once, and from then on, once the
// window thread has called Wake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "link/link_failure.h"
#include "link/serial_link.h"

namespace marovel {

using LinkClock = std::chrono::steady_clock;

// The longest a write waits for the port to take its bytes, and a close for
// the reader to stop.
inline constexpr std::chrono::milliseconds kWriteWait{1000};
inline constexpr std::chrono::milliseconds kStopWait{500};

// What one pass of the reader over the port came to.
struct PassResult {
    uint32_t received = 0;  // bytes read into the block, from its start
    bool early = false;     // held back: less than a block is queued before readFrom
    bool failed = false;    // the port could not be asked or waited on (the device has gone)
};

// The gather rule, for a platform's pass: before readFrom only a full
// block is read.
inline bool HeldBack(uint32_t queued, size_t capacity, LinkClock::time_point readFrom) {
    return queued < capacity && LinkClock::now() < readFrom;
}

class PortIo {
public:
    virtual ~PortIo() = default;

    // Reader thread. One pass: held back (HeldBack) when that applies; else,
    // when nothing is queued, wait for data or the wake-up; else read what is
    // queued into `block`, at most its size, without waiting for more.
    virtual PassResult ReadPass(std::span<uint8_t> block, LinkClock::time_point readFrom) = 0;
    // Reader thread: rests until `until`, or less when woken.
    virtual void RestUntil(LinkClock::time_point until) = 0;
    // How long the reader rests after a failed pass before it looks again,
    // so that a port that fails every call at once does not keep a core busy.
    virtual std::chrono::milliseconds FailedPassRest() const = 0;
    // Reader thread: it has left its loop.
    virtual void SignalExit() = 0;

    // Window thread. As SerialLink::Write.
    virtual size_t Write(std::span<const uint8_t> bytes) = 0;
    // Window thread: ends every wait of the reader, now and later.
    virtual void Wake() = 0;
    // Window thread: waits at most `bound` for SignalExit. False when it did
    // not come, or cannot be waited for (its signal could not be made).
    virtual bool WaitForExit(std::chrono::milliseconds bound) = 0;
    // Window thread: gives the port back and closes it; from then on the
    // reader finds it closed.
    virtual void Release() = 0;
};

// The platform's open, one per link for the link's life, so that it may
// keep what one open learnt for the next (on Linux, the watch that spares
// the look for other holders: port_holders_watch.h).
class PortOpener {
public:
    virtual ~PortOpener() = default;
    // Makes the reader's signals (reporting each that cannot be made through
    // ReportEventFailure, and going on without it), opens portName
    // exclusively and sets the line. Null when the port cannot be used, with
    // `failure` saying why and nothing held.
    virtual std::unique_ptr<PortIo> Open(const LinkSettings& settings, const std::string& portName,
                                         const LinkNotice& notice, LinkFailure& failure) = 0;
};

std::unique_ptr<PortOpener> MakePortOpener();

// --- Shared by the platforms' parts (serial_link_core.cpp) ---

// Reports a signal that could not be made: to the notice, or to stderr
// without one.
void ReportEventFailure(const LinkNotice& notice);

// "115200 8N1": speed, data bits, parity letter, stop bits, as people write
// line settings; codes without a meaning show as "?".
std::string LineSettingsText(const LinkSettings& settings);

// Records in `failure` why the open of `port` failed, and returns it for
// the details.
LinkFailure& Fail(LinkFailure& failure, LinkFailureStage stage, std::string_view port,
                  std::error_code error = {});

}  // namespace marovel
