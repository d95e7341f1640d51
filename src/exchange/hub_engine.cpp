#include "exchange/hub_engine.h"

#include <utility>

#include "config/record_codec.h"

namespace marovel {
namespace {

std::vector<uint8_t> Bytes(const void* frame, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(frame);
    return {bytes, bytes + size};
}

std::vector<uint8_t> GetBytes() {
    return Bytes(kGetFrame, sizeof kGetFrame);
}

std::vector<uint8_t> ResetBytes() {
    return Bytes(kResetFrame, sizeof kResetFrame);
}

std::vector<uint8_t> SetBytes(const SetFrame& frame) {
    return Bytes(&frame, sizeof frame);
}

}  // namespace

HubEngine::HubEngine(ReplyRule rule, PortProbe portPresent)
    : m_rule(rule), m_portPresent(std::move(portPresent)) {}

Actions HubEngine::OnBytes(std::span<const uint8_t> bytes, Instant now) {
    if (m_rule == ReplyRule::kPerRequest) {
        m_line.Deliver(bytes, now);
        return {};
    }
    if (const auto record = m_exchangeReply.Deliver(bytes, ExchangeAwaits())) {
        return {ApplyRecord{*record}};
    }
    return {};
}

// --- The window's exchanges ------------------------------------------------------

AwaitedReply HubEngine::ExchangeAwaits() const {
    // Under the kind of the most recent exchange, also after it has ended.
    switch (m_kind) {
        case ID_TIMER_SET:
            return AwaitedReply::kOk;
        case ID_TIMER_GET:
            return AwaitedReply::kRecord;
        default:
            return AwaitedReply::kNothing;
    }
}

Actions HubEngine::StartSet(const SetFrame& frame) {
    m_setFrame = frame;
    return StartExchange(ID_TIMER_SET);
}

Actions HubEngine::StartRead() {
    return StartExchange(ID_TIMER_GET);
}

Actions HubEngine::StartExchange(int kind) {
    // The disabled controls are the only guard against a second start.
    m_step = ExchangeStep::kCloseLeftover;
    m_exchangeReply.Restart();
    m_kind = kind;
    return {StartTimer{static_cast<uintptr_t>(kind), kTickPeriod}, EnableIdleControls{false}};
}

Actions HubEngine::OnTimer(uintptr_t timerId) {
    // One tick performs exactly one step.
    if (timerId == ID_TIMER_SET) {
        return SetStep();
    }
    if (timerId == ID_TIMER_GET) {
        return ReadStep();
    }
    return {};
}

//   t = 200 ms  close a link left open
//   t = 400 ms  open the port
//   t = 600 ms  send "SET " + record
//   t = 800 ms  "OK" seen? ask whether to restart; the timer then runs at 100 ms
//   +100 ms     send "RESET" (after Yes)
//   +100 ms     report the restart
Actions HubEngine::SetStep() {
    switch (m_step) {
        case ExchangeStep::kCloseLeftover:
            m_step = ExchangeStep::kOpen;
            return {ClosePort{}};
        case ExchangeStep::kOpen:
            return {OpenPort{}};
        case ExchangeStep::kSend:
            m_step = ExchangeStep::kCheck;
            return SendExchangeFrame(SetBytes(m_setFrame));
        case ExchangeStep::kCheck:
            if (!m_exchangeReply.ReplyOk()) {
                return ReportingEnding(Notice::kSetFailed);
            }
            // The timer waits for the answer, whatever it is.
            m_step = ExchangeStep::kSendReset;
            return {StopTimer{ID_TIMER_SET}, AskRestart{}};
        case ExchangeStep::kSendReset:
            m_step = ExchangeStep::kReport;
            return SendExchangeFrame(ResetBytes());
        case ExchangeStep::kReport:
            // No reply is awaited for the restart.
            return ReportingEnding(Notice::kRestartDone);
        case ExchangeStep::kEnded:
            break;
    }
    // After a declined restart: the link stays open until the next exchange
    // closes it.
    return SilentEnding(false);
}

//   t = 200 ms        close a link left open
//   t = 400 ms        open the port
//   t = 400k + 200    k-th "GET"
//   t = 400k + 400    k-th check; the 20th without a record fails (8400 ms)
//   t = 400k + 600    report success (1000 ms when the first GET is answered)
Actions HubEngine::ReadStep() {
    switch (m_step) {
        case ExchangeStep::kCloseLeftover:
            m_step = ExchangeStep::kOpen;
            return {ClosePort{}};
        case ExchangeStep::kOpen:
            return {OpenPort{}};
        case ExchangeStep::kSend:
            m_step = ExchangeStep::kCheck;
            if (m_exchangeReply.RecordShown()) {
                // The record came after its check had failed: the form shows
                // it already, so the next check reports success instead of a
                // GET that would lower the flag for good.
                return {};
            }
            return SendExchangeFrame(GetBytes());
        case ExchangeStep::kCheck:
            if (m_exchangeReply.ReplyOk()) {
                m_getChecks = 0;
                m_step = ExchangeStep::kReport;
            } else if (++m_getChecks < kMaxGetSends) {
                m_step = ExchangeStep::kSend;
            } else {
                return ReportingEnding(Notice::kReadFailed);
            }
            return {};
        case ExchangeStep::kReport:
            return ReportingEnding(Notice::kReadDone);
        case ExchangeStep::kSendReset:
        case ExchangeStep::kEnded:
            break;
    }
    return SilentEnding(true);
}

Actions HubEngine::OnOpened(bool opened) {
    if (opened) {
        if (m_kind == ID_TIMER_GET) {
            m_getChecks = 0;
        }
        m_step = ExchangeStep::kSend;
        return {};
    }
    // The failed open has left no link to close.
    m_step = ExchangeStep::kCloseLeftover;
    return {StopTimer{static_cast<uintptr_t>(m_kind)}, ShowNotice{Notice::kOpenFailed},
            EnableIdleControls{true}};
}

Actions HubEngine::OnRestartAnswer(bool restart) {
    if (!restart) {
        m_step = ExchangeStep::kEnded;
    }
    return {StartTimer{ID_TIMER_SET, kRestartTickPeriod}};
}

Actions HubEngine::SendExchangeFrame(std::vector<uint8_t> bytes) {
    // Lowered before the bytes go out, so a reply that completes after the
    // send is not lost to the lowering.
    m_exchangeReply.LowerFlag();
    return {SendFrame{std::move(bytes)}};
}

Actions HubEngine::ReportingEnding(Notice notice) {
    // Every ending stops the timer before it shows anything.
    m_step = ExchangeStep::kEnded;
    return {ClosePort{}, StopTimer{static_cast<uintptr_t>(m_kind)}, ShowNotice{notice},
            EnableIdleControls{true}};
}

Actions HubEngine::SilentEnding(bool closePort) {
    m_step = ExchangeStep::kCloseLeftover;
    Actions actions;
    if (closePort) {
        actions.push_back(ClosePort{});
    }
    actions.push_back(StopTimer{static_cast<uintptr_t>(m_kind)});
    actions.push_back(EnableIdleControls{true});
    return actions;
}

// --- marovel-cli's requests ------------------------------------------------------

void HubEngine::LinkOpened() {
    m_line.Restart();
    m_task = Task::kNone;
}

Actions HubEngine::Get(Instant now) {
    m_poll = Poll::kNone;
    return BeginRequest(GetBytes(), AwaitedReply::kRecord, now);
}

Actions HubEngine::Set(const HubConfigRecord& record, Instant now) {
    m_poll = Poll::kNone;
    return BeginRequest(SetBytes(MakeSetFrame(record)), AwaitedReply::kOk, now);
}

Actions HubEngine::Reset(Instant now) {
    m_poll = Poll::kNone;
    return BeginRequest(ResetBytes(), AwaitedReply::kNothing, now);
}

Actions HubEngine::Listen(Instant now, Instant until) {
    m_poll = Poll::kNone;
    return BeginListen(now, until);
}

Actions HubEngine::PollSlot(Instant slot, Instant now) {
    m_poll = Poll::kSlot;
    m_slot = slot;
    return BeginSlot(now);
}

Actions HubEngine::AwaitRecord(Instant start, Instant deadline, Instant now) {
    m_poll = Poll::kAwait;
    m_slot = start;
    m_deadline = deadline;
    m_streak = AnswerStreak();
    m_told = HubReply();
    return BeginSlot(now);
}

Actions HubEngine::BeginRequest(std::vector<uint8_t> bytes, AwaitedReply awaited, Instant now) {
    m_line.Begin(awaited, now, now + kReplyPeriod);
    m_awaited = awaited;
    m_task = Task::kSending;
    return {SendFrame{std::move(bytes)}};
}

Actions HubEngine::BeginListen(Instant now, Instant until) {
    m_line.Begin(AwaitedReply::kNothing, now, until);
    m_task = Task::kListen;
    return {Listening{until}, WakeAt{until}};
}

Actions HubEngine::BeginSlot(Instant now) {
    // While bytes of a reply may still be on their way, a GET could meet
    // them: listen through the slot instead.
    m_asked = m_line.Clean();
    if (m_asked) {
        return BeginRequest(GetBytes(), AwaitedReply::kRecord, now);
    }
    return BeginListen(now, m_slot + kPollPeriod);
}

Actions HubEngine::OnSent(bool sent) {
    if (m_task != Task::kSending) {
        return {};
    }
    if (!sent) {
        m_task = Task::kNone;
        return Answered({HubAnswer::kPortGone, {}});
    }
    if (m_awaited == AwaitedReply::kNothing) {
        m_task = Task::kNone;
        return Answered({HubAnswer::kReply, {}});
    }
    m_task = Task::kRequest;
    return {WakeAt{m_line.End()}};
}

bool HubEngine::ReplySettled() const {
    return m_task == Task::kRequest && m_line.Settled();
}

Actions HubEngine::OnWake(Instant now) {
    switch (m_task) {
        case Task::kRequest:
            if (!m_line.Settled() && now < m_line.End()) {
                return {WakeAt{m_line.End()}};
            }
            m_task = Task::kNone;
            return Answered(PortGoneIfSilent(m_line.Judge(false)));
        case Task::kListen: {
            if (now < m_line.End()) {
                return {WakeAt{m_line.End()}};
            }
            m_task = Task::kNone;
            HubReply heard = m_line.Judge(false);
            heard.late = false;  // nothing was asked for: whatever came is left over
            if (heard.answer == HubAnswer::kInvalid) {
                heard.flaw = ReplyFlaw::kEarlierReply;
            }
            return Answered(PortGoneIfSilent(std::move(heard)));
        }
        case Task::kBetweenSlots:
            if (now < m_slot) {
                return {WakeAt{m_slot}};
            }
            return BeginSlot(now);
        case Task::kNone:
        case Task::kSending:
            break;
    }
    return {};
}

Actions HubEngine::OnStop() {
    const Task task = m_task;
    m_task = Task::kNone;
    switch (task) {
        case Task::kRequest:
            return Answered(m_line.Judge(true));
        case Task::kListen: {
            HubReply heard = m_line.Judge(true);
            heard.late = false;
            return Answered(std::move(heard));
        }
        case Task::kSending:
        case Task::kBetweenSlots:
            return {Done{{HubAnswer::kStopped, {}}}};
        case Task::kNone:
            break;
    }
    return {};
}

HubReply HubEngine::PortGoneIfSilent(HubReply reply) const {
    if (reply.answer == HubAnswer::kSilent && m_portPresent && !m_portPresent()) {
        reply.answer = HubAnswer::kPortGone;
    }
    return reply;
}

Actions HubEngine::Answered(HubReply reply) {
    if (m_poll != Poll::kAwait) {
        return {Done{std::move(reply)}};
    }
    if (m_asked || reply.answer != HubAnswer::kSilent) {
        if (m_streak.Settles(reply)) {
            return {Done{std::move(reply)}};
        }
        m_told = reply;
    }
    m_slot += kPollPeriod;
    if (m_slot > m_deadline) {
        return {Done{m_told}};
    }
    Actions actions;
    if (m_asked) {
        actions.push_back(Unanswered{std::move(reply)});
    }
    m_task = Task::kBetweenSlots;
    actions.push_back(WakeAt{m_slot});
    return actions;
}

}  // namespace marovel
