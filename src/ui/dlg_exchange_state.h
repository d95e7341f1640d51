// State of the Set and Read exchanges, shared by the exchange steps and the
// reply interpreter. Touched on the window thread only.
//
// An exchange is a small state machine driven by a window timer whose
// identifier is also the exchange's kind. Each tick performs one step; the
// device's bytes arrive on their own in WM_HUB_RX, where the reply
// interpreter collects them in g_ReplyBuffer and raises g_bReplyOk once the
// awaited reply is complete. The step after a send only looks at that flag.
#pragma once

#include <cstdint>

#include "exchange/reply_interpreter.h"

namespace marovel {

inline constexpr int ID_TIMER_SET = 1000;  // write exchange (Set)
inline constexpr int ID_TIMER_GET = 1001;  // read exchange (Read)

inline constexpr unsigned kExchangePeriodMs = 200;
inline constexpr unsigned kRestartPeriodMs = 100;  // write exchange after the restart question
inline constexpr uint32_t kMaxGetSends = 20;
// The steps of both exchanges; the tick at each performs that step.
inline constexpr uint32_t kStepCloseLeftover = 0;  // close a link left open
inline constexpr uint32_t kStepOpen = 1;           // open the chosen port
inline constexpr uint32_t kStepSend = 2;           // send the SET frame, or GET
inline constexpr uint32_t kStepCheck = 3;          // has the awaited reply come?
inline constexpr uint32_t kStepSendReset = 4;      // Set: send RESET after Yes
inline constexpr uint32_t kStepReportRestart = 5;  // Set: report the restart
inline constexpr uint32_t kStepPassedOver = 4;     // Read: the check passes over it
inline constexpr uint32_t kStepReportRead = 5;     // Read: report the record read
inline constexpr uint32_t kStepEnded = 255;        // ended (a Set tick then ends silently)

extern uint32_t g_nExchangeStep;  // the step the next tick performs
extern int g_bReplyOk;            // the awaited reply has arrived complete
extern uint32_t g_nGetRetries;    // checks in a row that found no record
extern uint8_t g_ReplyBuffer[kReplyBufferSize];
extern uint32_t g_nReplyLength;  // bytes in g_ReplyBuffer
// A complete record has reached the form since the exchange started. Only a
// send clears g_bReplyOk, so a record that completes after a failed check is
// remembered here and the read exchange reports it instead of failing.
extern int g_bRecordShown;

// Texts of the exchanges' boxes.
inline constexpr const char* kTitleNotice = "提示";
inline constexpr const char* kTitleQuestion = "询问";
inline constexpr const char* kTextOpenFailed = "串口打开失败，请重试";
inline constexpr const char* kTextSetFailed = "通讯格式配置失败，请重试";
inline constexpr const char* kTextRestartQuestion = "配置成功，是否重启设备？";
inline constexpr const char* kTextRestartDone = "设备重启完成";
inline constexpr const char* kTextReadFailed = "读取通讯格式配置失败，请重试";
inline constexpr const char* kTextReadDone = "读取配置信息成功";
// Second line of the open-failure notice when the port list has no selection.
inline constexpr const char* kTextNoPortSelected =
    "未选择串口：请在列表中选择与设备集线口相连的串口";

}  // namespace marovel
