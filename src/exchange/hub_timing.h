// Every period and count of the hub's conversation, for the window and for
// marovel-cli alike. Nothing outside src/exchange holds one of its own.
//
// The hub answers only in the first 3 s after power-up. The window's
// exchanges step on a 200 ms timer and look for a reply one tick after its
// request; its Read sends GET every second tick, 400 ms apart, at most 20
// times. marovel-cli polls at that same pace and gathers each request's
// reply until the next poll would be due.
#pragma once

#include <chrono>
#include <cstdint>

namespace marovel {

// The window's exchange timers; each identifier is also the exchange's kind.
inline constexpr int ID_TIMER_SET = 1000;  // write exchange (Set)
inline constexpr int ID_TIMER_GET = 1001;  // read exchange (Read)

// The period of both exchange timers from the press, and of the Set's timer
// once the restart question has been answered.
inline constexpr std::chrono::milliseconds kTickPeriod{200};
inline constexpr std::chrono::milliseconds kRestartTickPeriod{100};

// GETs of one Read at most: each is followed by one check.
inline constexpr uint32_t kMaxGetSends = 20;

// The window checks for a reply one tick after its request: a reply that
// ends later is late. Answers complete far sooner: GET and the record, 107
// bytes, take 9.3 ms on the wire at 115200 baud, and a USB adapter adds a
// few ms each way.
inline constexpr std::chrono::milliseconds kReplyWait = kTickPeriod;
// GET while waiting for the configuration window, as the window's Read sends it.
inline constexpr std::chrono::milliseconds kPollPeriod = 2 * kTickPeriod;
// How long a request's reply is gathered when no request follows sooner:
// one poll period, so that a record the window would still show (complete
// before its next GET) counts here too.
inline constexpr std::chrono::milliseconds kReplyPeriod = kPollPeriod;

// Invalid answers in a row that settle a wait for the hub's record: one may
// be noise from a hub powering up, a second is its answer.
inline constexpr int kInvalidAnswersToSettle = 2;

// GETs in a row without a byte that end a unit at the station. A hub
// restarting after RESET is silent for about 0.4 s, which at one GET every
// 0.4 s leaves at most two GETs unanswered (when it starts right after one);
// a reply lost on the line leaves one. Three, 1.2 s, is more than either, so
// neither makes a second unit of one hub.
inline constexpr int kQuietPolls = 3;

// How often the station tries again a port that cannot be opened and of
// which udev will not tell (no udev running, a pseudo-terminal, a busy
// port). An adapter that also powers its hub comes up with the hub's window
// running: its node appears a fraction of a second after the plug, and the
// first GET then still falls well within the hub's 3 s.
inline constexpr std::chrono::milliseconds kReopenPeriod{500};

}  // namespace marovel
