// The serial link: the program's only channel to the device.
//
// OpenSerialLink opens one port exclusively with fixed line settings and
// starts a reader thread; a port that any other program has open, locked or
// not, is refused (port_holders.h), and LastLinkFailure tells why an open
// failed. WriteSerialLink writes a buffer; CloseSerialLink stops the reader
// and releases everything. The three run on the window thread only.
//
// The reader hands every batch of received bytes to the owner window as
// WM_HUB_RX through the window's blocking cross-thread send: it waits until
// the window thread has handled the block, so the block needs no lock. Bytes
// that follow a short delivery within kRxGatherTime are gathered into the
// next block, so that steady traffic does not keep the window busy; bytes
// after a quiet spell, full blocks and floods go at once. At most one link
// exists at a time; g_bLinkOpen tells whether it does.
//
// Each open link has state of its own, shared with its reader only; the
// statics name the current link. A reader that outlives its close (it was
// blocked delivering to the window thread that ran the close) therefore never
// touches a later link.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/link_failure.h"
#include "ui/cross_thread_channel.h"
#include "ui/window_messages.h"

namespace marovel {

// Reader-to-window delivery: wParam is always 1, lParam the address of an
// RxBlock that stays valid only while the window handles the message.
inline constexpr uint32_t WM_HUB_RX = WM_USER + 0x760;  // 0x0B60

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

// Stop-bit codes.
inline constexpr uint32_t kOneStopBit = 0;
inline constexpr uint32_t kOne5StopBits = 1;
inline constexpr uint32_t kTwoStopBits = 2;
// Parity codes.
inline constexpr uint32_t kNoParity = 0;
inline constexpr uint32_t kOddParity = 1;
inline constexpr uint32_t kEvenParity = 2;
inline constexpr uint32_t kMarkParity = 3;
inline constexpr uint32_t kSpaceParity = 4;

struct LinkSettings {
    WindowHandle owner;  // window that receives WM_HUB_RX
    uint32_t baudRate;   // bits per second
    uint32_t byteSize;   // data bits (low byte used)
    uint32_t stopBits;   // stop-bit code (low byte used)
    uint32_t parity;     // parity code (low byte used)
    uint32_t dtrOn;      // non-zero: DTR raised while open; zero: held low
    uint32_t rtsOn;      // non-zero: RTS raised while open; zero: held low
};

// 1 from a successful OpenSerialLink until CloseSerialLink; window thread only.
extern int g_bLinkOpen;

// Opens portName (a device path such as /dev/ttyUSB0, used exactly as given)
// and starts the reader. Returns 1 when the link is open, 0 on any failure,
// with nothing held. Called only while no link is open.
int OpenSerialLink(const LinkSettings* settings, const char* portName);

// Why the most recent OpenSerialLink failed (stage kNone after a success).
const LinkFailure& LastLinkFailure();

// Writes count bytes; waits at most 1000 ms for the port to take them.
// Returns count once the write has been started, 0 when the port refused it.
uint32_t WriteSerialLink(const void* bytes, uint32_t count);

// Stops the reader (waiting at most 500 ms) and releases the port. Returns 1
// always; does nothing when no link is open.
int CloseSerialLink();

}  // namespace marovel
