// HubEngine: the hub's conversation, written once for the window and for
// marovel-cli.
//
// The engine reads no clock, touches no port and shows nothing. Its driver
// hands it events (a start, a timer tick or wake-up, received bytes, the
// result of an open or a write, the user's answer) and carries out, in
// order, the actions each returns (engine_actions.h). Two drivers exist:
//   - the main window (dialog/main_dialog.h), which owns one engine and hands it
//     its timer ticks and the link reader's deliveries as they come;
//   - HubSession (hub_session.h), a blocking driver on a real clock with the
//     link's reader thread, for marovel-cli's commands and its station.
//
// A conversation is a sequence of the same steps: open the port, send a
// request ("SET " and a record, "GET", "RESET") and gather its reply, judge
// the reply, and go on, ask again or end. The window's Set is close, open,
// send SET, check, ask to restart, send RESET, report; its Read is close,
// open, then GET and a check until a record has come, at most 20 times,
// then report. marovel-cli's read polls with GET until the hub answers;
// write sends SET and checks, then reads back with GET; reset sends RESET.
//
// Where the window and marovel-cli differ, the rule is chosen when the
// engine is made (ReplyRule), not written twice:
//   - the reply: the window gathers every byte since its exchange started
//     and looks at it one tick after the send (exchange_reply.h);
//     marovel-cli judges each request's own reply, whole only on a clean
//     line, as soon as it is settled or its period is over, and takes late
//     replies (request_reply.h);
//   - polling: the window's Read asks at most kMaxGetSends times and takes
//     only a record; marovel-cli polls until its deadline, listens instead
//     of asking while the line is not clean, and also settles on
//     kInvalidAnswersToSettle invalid answers in a row (AnswerStreak);
//   - time: the window's steps are its timer's ticks, so it passes no time
//     and gets timer actions; marovel-cli passes the time of every event and
//     is asked to wake at a time (WakeAt).
// Every period and count is in hub_timing.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "config/hub_config_record.h"
#include "exchange/engine_actions.h"
#include "exchange/exchange_reply.h"
#include "exchange/hub_reply.h"
#include "exchange/hub_timing.h"
#include "exchange/request_reply.h"

namespace marovel {

enum class ReplyRule {
    kSinceExchangeStart,  // the window's
    kPerRequest,          // marovel-cli's
};

class HubEngine {
public:
    using Instant = std::chrono::steady_clock::time_point;
    // Whether the port's node is still there; tells a silent hub from an
    // adapter that has been pulled out.
    using PortProbe = std::function<bool()>;

    explicit HubEngine(ReplyRule rule, PortProbe portPresent = {});

    // Received bytes, at `now` (the window passes no time). Under the
    // window's rule a record completed here comes back as ApplyRecord.
    Actions OnBytes(std::span<const uint8_t> bytes, Instant now = {});

    // --- The window's exchanges, stepping on its timer ----------------------

    // Set was pressed with the form encoded in frame; Read was pressed. Each
    // starts the exchange's timer; nothing is sent before its first tick.
    Actions StartSet(const SetFrame& frame);
    Actions StartRead();
    // One tick of window timer timerId performs one step of its exchange.
    Actions OnTimer(uintptr_t timerId);
    Actions OnOpened(bool opened);
    Actions OnRestartAnswer(bool restart);
    // The kind of the most recent exchange (ID_TIMER_SET or ID_TIMER_GET),
    // 0 before the first.
    int ExchangeKind() const { return m_kind; }
    // Every byte gathered since the most recent exchange started.
    std::span<const uint8_t> ExchangeBytes() const { return m_exchangeReply.Gathered(); }

    // --- marovel-cli's requests, timed by its clock ---------------------------

    // A new link: nothing on the line yet.
    void LinkOpened();
    // A request at `now`: its frame goes out, and its reply is gathered until
    // it settles or kReplyPeriod has passed (RESET awaits none).
    Actions Get(Instant now);
    Actions Set(const HubConfigRecord& record, Instant now);
    Actions Reset(Instant now);
    // Sends nothing and gathers what arrives until `until`: kSilent when
    // nothing came, which makes the line clean; kInvalid (kEarlierReply)
    // with the bytes otherwise.
    Actions Listen(Instant now, Instant until);
    // One poll slot beginning at `slot`: GET while the line is clean, else a
    // listen until the slot's end. Ends with the GET's reply, or the listen's.
    Actions PollSlot(Instant slot, Instant now);
    // Polls from start, one slot every kPollPeriod, until the hub answers
    // with its record, or an answer settles the wait (AnswerStreak), or the
    // next slot would come after deadline; the last slot may be at deadline
    // itself, and its reply is judged. The first slot is at once. Ends with
    // the answer that settled the wait, or else the last answer that was not
    // a quiet listen; every answer to GET after which polling goes on comes
    // out as Unanswered.
    Actions AwaitRecord(Instant start, Instant deadline, Instant now);

    // The write of the last SendFrame: false when the port refused it.
    Actions OnSent(bool sent);
    // The time asked for in WakeAt has come, or the reply has settled.
    Actions OnWake(Instant now);
    // The driver was stopped while it waited.
    Actions OnStop();
    // A request's reply is complete or past being so: wake the engine.
    bool ReplySettled() const;
    bool LineClean() const { return m_line.Clean(); }

private:
    enum class ExchangeStep { kCloseLeftover, kOpen, kSend, kCheck, kSendReset, kReport, kEnded };
    enum class Task { kNone, kSending, kRequest, kListen, kBetweenSlots };
    enum class Poll { kNone, kSlot, kAwait };

    // The window.
    Actions StartExchange(int kind);
    Actions SetStep();
    Actions ReadStep();
    Actions SendExchangeFrame(std::vector<uint8_t> bytes);
    Actions ReportingEnding(Notice notice);
    Actions SilentEnding(bool closePort);
    AwaitedReply ExchangeAwaits() const;

    // marovel-cli.
    Actions BeginRequest(std::vector<uint8_t> bytes, AwaitedReply awaited, Instant now);
    Actions BeginListen(Instant now, Instant until);
    Actions BeginSlot(Instant now);
    // The request or listen has its answer: the end, or the next poll slot.
    Actions Answered(HubReply reply);
    HubReply PortGoneIfSilent(HubReply reply) const;

    const ReplyRule m_rule;
    const PortProbe m_portPresent;

    // The window's exchange.
    int m_kind = 0;
    ExchangeStep m_step = ExchangeStep::kCloseLeftover;
    uint32_t m_getChecks = 0;  // checks in a row that found no record
    SetFrame m_setFrame{};     // what Set sends, fixed when it was pressed
    ExchangeReply m_exchangeReply;

    // marovel-cli's request, and its polling.
    RequestReply m_line;
    Task m_task = Task::kNone;
    AwaitedReply m_awaited = AwaitedReply::kNothing;
    Poll m_poll = Poll::kNone;
    bool m_asked = false;  // this slot sent GET
    Instant m_slot;
    Instant m_deadline;
    AnswerStreak m_streak;
    HubReply m_told;
};

}  // namespace marovel
