// The window's rule for a reply: every byte since the exchange started, in
// one reply. One of the engine's two reply rules (request_reply.h is
// marovel-cli's).
//
// The reply is emptied only when an exchange starts, not between the Read's
// GETs and not by an ending, and every delivery is interpreted under the
// kind of the most recent exchange, also after it has ended. Once the total
// meets the awaited length exactly, the reply is complete: "OK" raises the
// flag (two other bytes lower it), a record raises it and is shown in the
// form at once. Each send lowers the flag before its bytes go out, so a
// reply that completes after the send is not lost to the lowering; the step
// after a send only looks at the flag.
//
// A record that completes after its check has failed has still reached the
// form; the Read then reports it at its next check instead of sending a GET
// that would lower the flag for good (RecordShown).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "config/hub_config_record.h"
#include "exchange/reply_interpreter.h"

namespace marovel {

class ExchangeReply {
public:
    // An exchange starts: nothing gathered yet. The flag keeps its value
    // until the first send lowers it.
    void Restart();
    // A send: the flag goes down before the bytes go out.
    void LowerFlag() { m_replyOk = false; }
    // Gathers a delivery under `awaited`; the record when this delivery
    // completed one, for the form.
    std::optional<std::array<uint8_t, kRecordSize>> Deliver(std::span<const uint8_t> bytes,
                                                            AwaitedReply awaited);

    bool ReplyOk() const { return m_replyOk; }
    bool RecordShown() const { return m_recordShown; }
    std::span<const uint8_t> Gathered() const { return m_reply.Gathered(); }

private:
    ReplyInterpreter m_reply;
    bool m_replyOk = false;
    bool m_recordShown = false;  // a complete record has reached the form since the start
};

}  // namespace marovel
