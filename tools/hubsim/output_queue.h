// What the simulated hub has still to write, in order: replies cut into
// pieces as their shape says, raw writes, and a flood. Part of HubModel,
// which hands it every time; nothing here reads a clock or writes to a
// descriptor.
//
// A write is scheduled for a time; once Advance reaches that time it is due
// and joins the writes due, in order. The head of those may be partly
// written. A reply cut into pieces travels as its first piece carrying the
// others; each follows `gap` after the one before has been written in full,
// so a late write never shortens the gap after it. Flood bytes are made up
// a chunk at a time, only when nothing else is due, so that replies and raw
// writes overtake a long flood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>

#include "hubsim/hub_behaviour.h"

namespace marovel::hubsim {

class OutputQueue {
public:
    // A reply to a frame completed at `now`; an empty reply sends nothing.
    void ScheduleReply(const Bytes& reply, const ReplyShape& shape, Clock::time_point now);
    // Bytes written as they are, due at `at`.
    void ScheduleRaw(Bytes bytes, Clock::time_point at);
    // `count` more bytes of the flood pattern, after those already asked for.
    void AddFlood(uint64_t count);

    // Every write scheduled up to `now` becomes due.
    void Advance(Clock::time_point now);
    // When the next scheduled write is; time_point::max() for none.
    Clock::time_point NextScheduled() const;

    // A write is due (possibly of no bytes), or flood bytes are left.
    bool HasDue() const;
    // The part of the head write not yet written; a new flood chunk when
    // only the flood is left.
    std::span<const uint8_t> Head();
    // `count` bytes of Head() were written, the last of them at `now`. When
    // they complete a reply piece or a raw write, returns its bytes.
    std::optional<Bytes> Wrote(size_t count, Clock::time_point now);

    // A power-up: replies not yet sent are forgotten; only a piece already
    // partly written is finished. Raw writes and the flood stay.
    void DropReplies();
    // The line has gone: nothing more is written.
    void Clear();

    uint64_t Pending() const { return m_pending; }  // not yet written, flood included
    uint64_t FloodRemaining() const { return m_floodRemaining; }

private:
    enum class Origin { kReply, kRaw, kFlood };
    struct Segment {
        Bytes bytes;
        Origin origin;
        std::deque<Bytes> following;  // the reply's later pieces
        milliseconds gap{0};
    };
    static uint64_t Size(const Segment& segment);

    std::multimap<Clock::time_point, Segment> m_scheduled;  // equal times keep their order
    std::deque<Segment> m_due;                              // in write order
    size_t m_headWritten = 0;
    uint64_t m_floodNext = 0;  // index of the next flood byte to make up
    uint64_t m_floodUnqueued = 0;
    uint64_t m_floodRemaining = 0;
    uint64_t m_pending = 0;
};

}  // namespace marovel::hubsim
