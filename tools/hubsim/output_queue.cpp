/*
 * Moves each write from m_scheduled, ordered by time, through Advance into m_due, whose front Head
 * shows and Wrote consumes. A caller runs Advance, then Head, then reports to Wrote no more than
 * Head's span held. m_pending covers both containers and the flood, so whatever adds or drops
 * bytes adjusts it. m_headWritten belongs to the front of m_due alone.
 */
#include "hubsim/output_queue.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "hubsim/flood_pattern.h"

namespace marovel::hubsim {
namespace {

constexpr uint64_t kFloodChunk = 4096;

}  // namespace

void OutputQueue::ScheduleReply(const Bytes& reply, const ReplyShape& shape,
                                Clock::time_point now) {
    std::deque<Bytes> pieces;
    size_t offset = 0;
    for (size_t piece : shape.pieces) {
        // Clamps to what is left: 10 bytes with pieces {4, 20} give 4 and 6. Pieces of no length
        // are skipped.
        const size_t length = std::min(piece, reply.size() - offset);
        if (length > 0) {
            pieces.emplace_back(reply.begin() + offset, reply.begin() + offset + length);
            offset += length;
        }
    }
    // Bytes beyond the shape's pieces form one last piece: 10 bytes with {4, 3} give 4, 3 and 3.
    if (offset < reply.size()) {
        pieces.emplace_back(reply.begin() + offset, reply.end());
    }
    if (pieces.empty()) {
        return;
    }
    // Counts the whole reply now, so Wrote adds nothing when it schedules a later piece.
    m_pending += reply.size();
    Segment first{std::move(pieces.front()), Origin::kReply, {}, shape.gap};
    pieces.pop_front();
    first.following = std::move(pieces);
    m_scheduled.emplace(now + shape.delay, std::move(first));
}

void OutputQueue::ScheduleRaw(Bytes bytes, Clock::time_point at) {
    m_pending += bytes.size();
    // An empty write is queued too; once due, its Head is empty and Wrote(0) completes it.
    m_scheduled.emplace(at, Segment{std::move(bytes), Origin::kRaw, {}, {}});
}

void OutputQueue::AddFlood(uint64_t count) {
    m_floodUnqueued += count;
    m_floodRemaining += count;
    m_pending += count;
}

void OutputQueue::Advance(Clock::time_point now) {
    while (!m_scheduled.empty() && m_scheduled.begin()->first <= now) {
        m_due.push_back(std::move(m_scheduled.begin()->second));
        m_scheduled.erase(m_scheduled.begin());
    }
}

Clock::time_point OutputQueue::NextScheduled() const {
    return m_scheduled.empty() ? Clock::time_point::max() : m_scheduled.begin()->first;
}

bool OutputQueue::HasDue() const {
    return !m_due.empty() || m_floodUnqueued > 0;
}

std::span<const uint8_t> OutputQueue::Head() {
    if (m_due.empty()) {
        if (m_floodUnqueued == 0) {
            return {};
        }
        // A flood of 10000 bytes comes as chunks of 4096, 4096 and 1808.
        Segment chunk{Bytes(std::min(m_floodUnqueued, kFloodChunk)), Origin::kFlood, {}, {}};
        for (uint8_t& b : chunk.bytes) {
            b = FloodByte(m_floodNext++);
        }
        // The chunk only changes place here; m_pending and m_floodRemaining fall in Wrote.
        m_floodUnqueued -= chunk.bytes.size();
        m_due.push_back(std::move(chunk));
    }
    return std::span<const uint8_t>(m_due.front().bytes).subspan(m_headWritten);
}

std::optional<Bytes> OutputQueue::Wrote(size_t count, Clock::time_point now) {
    // Needs an entry in m_due, so for a flood Head must have made the chunk first.
    Segment& head = m_due.front();
    m_headWritten += count;
    m_pending -= count;
    if (head.origin == Origin::kFlood) {
        m_floodRemaining -= count;
    }
    if (m_headWritten < head.bytes.size()) {
        return std::nullopt;
    }
    if (!head.following.empty()) {
        Segment next{std::move(head.following.front()), head.origin, {}, head.gap};
        head.following.pop_front();
        next.following = std::move(head.following);
        m_scheduled.emplace(now + head.gap, std::move(next));
    }
    std::optional<Bytes> done;
    // A finished flood chunk returns nullopt, just as an unfinished write does.
    if (head.origin != Origin::kFlood) {
        done = std::move(head.bytes);
    }
    m_due.pop_front();
    m_headWritten = 0;
    return done;
}

uint64_t OutputQueue::Size(const Segment& segment) {
    uint64_t size = segment.bytes.size();
    for (const Bytes& piece : segment.following) {
        size += piece.size();
    }
    return size;
}

void OutputQueue::DropReplies() {
    for (auto it = m_scheduled.begin(); it != m_scheduled.end();) {
        if (it->second.origin == Origin::kReply) {
            m_pending -= Size(it->second);
            it = m_scheduled.erase(it);
        } else {
            ++it;
        }
    }
    // Going backwards keeps the indexes still to be visited valid after an erase.
    for (size_t i = m_due.size(); i-- > 0;) {
        Segment& segment = m_due[i];
        if (segment.origin != Origin::kReply) {
            continue;
        }
        // A partly written front must stay, or m_headWritten would apply to the next segment. Its
        // own unwritten bytes remain in m_pending until Wrote takes them off.
        if (i == 0 && m_headWritten > 0) {
            for (const Bytes& piece : segment.following) {
                m_pending -= piece.size();
            }
            segment.following.clear();
        } else {
            m_pending -= Size(segment);
            m_due.erase(m_due.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void OutputQueue::Clear() {
    m_scheduled.clear();
    m_due.clear();
    m_headWritten = 0;
    // m_floodNext is kept, so a later flood continues after the last byte made up, written or not.
    m_floodUnqueued = 0;
    m_floodRemaining = 0;
    m_pending = 0;
}

}  // namespace marovel::hubsim
