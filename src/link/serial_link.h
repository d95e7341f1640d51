// The serial link: the program's only channel to the device.
//
// A SerialLink opens one port exclusively with given line settings and
// starts a reader thread; a port that any other program has open, locked or
// not, is refused (port_holders.h), and so are terminals that are no serial
// port (the program's own terminal, the consoles); LastFailure() tells why
// an open failed. Write() writes a buffer; Close() stops the reader, gives
// the port back the line settings it had before the open (POSIX), and
// releases everything. Open, Write and Close are called from one thread (the
// window thread, in the window program); each link is independent of every
// other, so a program may hold several, one per port.
//
// The reader hands every batch of received bytes to the RxSink named in the
// settings, and waits until the sink has handled the block, so the block
// needs no lock. Bytes that follow a short delivery within kRxGatherTime are
// gathered into the next block, so that steady traffic does not keep the
// receiver busy; bytes after a quiet spell, full blocks and floods go at once.
//
// MakePlatformSerialLink gives a link over the system's ports: one shared
// core (serial_link_core.cpp: the reader's loop, the stop and the notices)
// over the platform's port I/O (port_io.h), chosen by the build. Whoever
// needs a link owns one: the window program, each command of marovel-cli,
// each test; code that only uses a link is handed a SerialLink&.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "link/link_failure.h"

namespace marovel {

inline constexpr uint32_t kRxBlockCapacity = 2048;

// After a short delivery the reader reads again only once this has passed,
// unless a full block waits. Each delivery costs the window thread and the
// reader about 0.08 ms of CPU together on a quiet machine and 0.18 ms on a
// busy one (bench/rx_traffic_cost, a hub sending 11,520 bytes/s in single
// bytes); on the busy one 5 ms kept 3 % of a core busy, 8 ms 2.1 %, 10 ms
// 1.7 %. A reply is checked a 200 ms tick after its request, so a piece held
// back this long changes nothing.
inline constexpr std::chrono::milliseconds kRxGatherTime{10};

struct RxBlock {
    uint32_t length;                     // 1 to 2048 in every delivered block
    uint8_t data[kRxBlockCapacity + 1];  // the bytes, then one zero byte
};

// Where a link's reader hands what it received. Deliver runs on the reader
// thread and returns once the block has been handled; the block is valid
// only during the call. Shared, because a reader may outlive its link's close.
class RxSink {
public:
    virtual ~RxSink() = default;
    virtual void Deliver(const RxBlock& block) = 0;
};
using RxSinkHandle = std::shared_ptr<RxSink>;

// Numbered as Windows numbers them in its DCB, which takes them as they
// are; other platforms map them onto their own settings. A value without a
// name here fails the open.
enum class StopBits : uint8_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };
enum class Parity : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

struct LinkSettings {
    RxSinkHandle owner;  // receives what the reader reads; none: it is dropped
    uint32_t baudRate;   // bits per second
    uint8_t byteSize;    // data bits
    StopBits stopBits;
    Parity parity;
    bool dtrOn;  // DTR raised while open; otherwise held low
    bool rtsOn;  // RTS raised while open; otherwise held low
};

// The hub's line, the same for every exchange of every front end: 115200
// baud, 8 data bits, one stop bit, no parity, DTR and RTS raised.
inline LinkSettings HubLinkSettings(RxSinkHandle owner) {
    return LinkSettings{std::move(owner), 115200, 8, StopBits::kOne, Parity::kNone, true, true};
}

class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Opens portName, used exactly as given (a device path such as
    // /dev/ttyUSB0, or COM3), and starts the reader. False on any failure,
    // with nothing held and LastFailure() telling why; an open link stays
    // as it was then. Once the new link stands, an open link is closed.
    [[nodiscard]] virtual bool Open(const LinkSettings& settings, const std::string& portName) = 0;
    // Writes the bytes; waits at most 1000 ms for the port to take them.
    // Returns their count once the write has been started, 0 when the port
    // refused it or no link is open.
    virtual size_t Write(std::span<const uint8_t> bytes) = 0;
    // Stops the reader (waiting at most 500 ms) and releases the port. Does
    // nothing when no link is open.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Why the most recent Open failed (stage kNone after a success).
    virtual const LinkFailure& LastFailure() const = 0;
};

// Reports that the link cannot show by its result alone: an event object
// that could not be created. The window program shows it in its application
// message box; without one it goes to stderr.
using LinkNotice = std::function<void(std::string_view text)>;

// A new link over the platform's serial ports.
std::unique_ptr<SerialLink> MakePlatformSerialLink(LinkNotice notice = {});

}  // namespace marovel
