/*
 * Applies the simulated hub's rules to input and times handed in by the caller. Receive parses
 * bytes into frames and Advance turns a stale partial frame into garbage; both pass them to
 * Handle, which updates the configuration, queues replies and logs. Power is a single time point,
 * poweredUpAt, from which the on state and the configuration window are worked out on demand. Once
 * masterOpen is false, nothing here sets it again, and input, writes and floods are refused.
 */
#include "hubsim/hub_model.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace marovel::hubsim {
namespace {

ReceivedFrame NewFrame(ParsedFrame&& parsed, Clock::time_point now) {
    // The full length is read before the bytes are moved or cut, so a shortened garbage frame
    // still records how much arrived.
    ReceivedFrame frame{parsed.kind, now, {}, false, {}, parsed.bytes.size()};
    if (parsed.kind == FrameKind::kGarbage && parsed.bytes.size() > kGarbageBytesKept) {
        frame.bytes.assign(parsed.bytes.begin(), parsed.bytes.begin() + kGarbageBytesKept);
    } else {
        frame.bytes = std::move(parsed.bytes);
    }
    return frame;
}

}  // namespace

HubModel::HubModel(const Behaviour& behaviour, Clock::time_point start) : m_behaviour(behaviour) {
    m_state.config = FactoryRecord();
    m_state.poweredUpAt = start + behaviour.powerUpAfter;
}

std::vector<ReceivedFrame> HubModel::Receive(std::span<const uint8_t> bytes,
                                             Clock::time_point now) {
    std::vector<ReceivedFrame> seen;
    if (!m_state.masterOpen) {
        return seen;
    }
    m_state.bytesReceived += bytes.size();
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    m_lastInputAt = now;
    std::vector<ParsedFrame> frames;
    ParseFrames(m_input, frames);
    for (ParsedFrame& frame : frames) {
        if (!m_state.masterOpen) {
            break;  // vanished at an earlier frame: the rest never arrived
        }
        Handle(std::move(frame), now, seen);
    }
    return seen;
}

std::vector<ReceivedFrame> HubModel::Advance(Clock::time_point now) {
    std::vector<ReceivedFrame> seen;
    if (!m_input.empty() && m_behaviour.incompleteTimeout.count() > 0 &&
        now >= m_lastInputAt + m_behaviour.incompleteTimeout) {
        // The whole remainder becomes one garbage frame and is not parsed again, so a GET inside a
        // truncated SET is not acted on. With a 200 ms timeout, bytes last added to at 1000 ms are
        // dropped by the first Advance at 1200 ms or later.
        Handle({FrameKind::kGarbage, std::move(m_input)}, now, seen);
        m_input.clear();
    }
    m_output.Advance(now);
    return seen;
}

Clock::time_point HubModel::NextWake() const {
    Clock::time_point next = m_output.NextScheduled();
    if (!m_input.empty() && m_behaviour.incompleteTimeout.count() > 0) {
        next = std::min(next, m_lastInputAt + m_behaviour.incompleteTimeout);
    }
    return next;
}

void HubModel::Wrote(size_t count, Clock::time_point now) {
    m_state.bytesSent += count;
    if (std::optional<Bytes> done = m_output.Wrote(count, now)) {
        LogSent(now, std::move(*done));
    }
    CountOutput();
}

void HubModel::PowerCycle(Clock::time_point now) {
    PowerUpAt(now);
}

bool HubModel::Write(std::span<const uint8_t> bytes, Clock::time_point now) {
    if (!m_state.masterOpen) {
        return false;
    }
    m_output.ScheduleRaw(Bytes(bytes.begin(), bytes.end()), now);
    CountOutput();
    return true;
}

bool HubModel::Flood(uint64_t count) {
    if (!m_state.masterOpen) {
        return false;
    }
    m_output.AddFlood(count);
    CountOutput();
    return true;
}

void HubModel::Unplug() {
    m_state.masterOpen = false;
    m_output.Clear();
    CountOutput();
    // Without this, a leftover partial frame would still expire in Advance and be logged after the
    // hub has gone.
    m_input.clear();
}

void HubModel::Fail(std::string why) {
    if (m_state.failure.empty()) {
        m_state.failure = std::move(why);
    }
    Unplug();
}

void HubModel::PortClosed(bool exclusiveReleased) {
    if (exclusiveReleased) {
        ++m_state.exclusiveReleases;
    }
    ++m_state.portCloses;
}

void HubModel::SetBehaviour(const Behaviour& behaviour) {
    // Power-up time, record and queued output stay. The window's end is worked out from the new
    // behaviour, so a changed configWindow applies to the current power-up as well.
    m_behaviour = behaviour;
    m_acceptedGets = 0;
}

bool HubModel::ConfigWindowOpen(Clock::time_point now) const {
    // The end is exclusive: with 3000 ms, a SET 2999 ms after power-up is taken and one at 3000 ms
    // is not. alwaysConfigurable lifts the time limit, not the need for power.
    return PoweredOn(now) &&
           (m_behaviour.alwaysConfigurable || now < m_state.poweredUpAt + m_behaviour.configWindow);
}

Clock::time_point HubModel::ConfigWindowEnd() const {
    if (m_behaviour.alwaysConfigurable) {
        return Clock::time_point::max();
    }
    return m_state.poweredUpAt + m_behaviour.configWindow;
}

void HubModel::Handle(ParsedFrame&& parsed, Clock::time_point now,
                      std::vector<ReceivedFrame>& seen) {
    ReceivedFrame frame = NewFrame(std::move(parsed), now);
    // Checked before power and window, so even a hub that is off vanishes at this frame. An unset
    // vanishOn equals no kind.
    if (m_behaviour.vanishOn == frame.kind) {
        LogFrame(frame);
        seen.push_back(std::move(frame));
        Unplug();
        return;
    }
    switch (frame.kind) {
        case FrameKind::kSet:
            if (ConfigWindowOpen(now)) {
                frame.accepted = true;
                m_state.config =
                    RecordFromBytes(std::span(frame.bytes).subspan(sizeof kSetCommand));
                if (m_behaviour.setReply) {
                    frame.reply = *m_behaviour.setReply;
                }
                m_output.ScheduleReply(frame.reply, m_behaviour.setShape, now);
            }
            break;
        case FrameKind::kGet:
            if (ConfigWindowOpen(now)) {
                frame.accepted = true;
                ++m_acceptedGets;
                // With answerGetFrom 3 and lostGetReply 4, GETs 1 and 2 get nothing, 3 is
                // answered, 4 is lost and 5 is answered. The count is at least 1 here, so a
                // lostGetReply of 0 matches none.
                if (m_behaviour.answerGet && m_acceptedGets >= m_behaviour.answerGetFrom &&
                    m_acceptedGets != m_behaviour.lostGetReply) {
                    frame.reply = m_behaviour.getReply.value_or(RecordBytes(m_state.config));
                    frame.reply.insert(frame.reply.end(), m_behaviour.getExtra.begin(),
                                       m_behaviour.getExtra.end());
                }
                m_output.ScheduleReply(frame.reply, m_behaviour.getShape, now);
            }
            break;
        case FrameKind::kReset:
            if (PoweredOn(now)) {
                frame.accepted = true;
                PowerUpAt(now + m_behaviour.restartTime);
            }
            break;
        case FrameKind::kGarbage:
            break;
    }
    CountOutput();
    LogFrame(frame);
    // Must follow LogFrame, which counts this frame. With powerUpAtFrame 2, the second frame is
    // still refused and only a later one finds the hub on; garbage counts too.
    if (!PoweredOn(now) && m_behaviour.powerUpAtFrame > 0 &&
        m_state.framesReceived >= m_behaviour.powerUpAtFrame) {
        PowerUpAt(now);
    }
    seen.push_back(std::move(frame));
}

// A power-up forgets every answer the old power cycle had not sent yet; the
// hub is off until upAt.
void HubModel::PowerUpAt(Clock::time_point upAt) {
    // The configuration and the count of accepted GETs are left alone, so both carry over a power
    // cycle.
    m_state.poweredUpAt = upAt;
    m_output.DropReplies();
    CountOutput();
}

// The log keeps the latest frames only, and of a run of garbage its start:
// a line flooded with junk must not grow the simulator.
void HubModel::LogFrame(const ReceivedFrame& frame) {
    ++m_state.framesReceived;
    ++m_state.framesOfKind[static_cast<size_t>(frame.kind)];
    // Makes room before adding, so the log stays within kFramesKept while framesReceived goes on
    // counting.
    if (m_state.frames.size() >= kFramesKept) {
        m_state.frames.pop_front();
    }
    m_state.frames.push_back(frame);
}

void HubModel::LogSent(Clock::time_point at, Bytes&& bytes) {
    if (m_state.sent.size() >= kChunksKept) {
        m_state.sent.pop_front();
    }
    m_state.sent.push_back({at, std::move(bytes)});
}

// The totals a test waits on follow the queue.
void HubModel::CountOutput() {
    m_state.outputPending = m_output.Pending();
    m_state.floodRemaining = m_output.FloodRemaining();
}

}  // namespace marovel::hubsim
