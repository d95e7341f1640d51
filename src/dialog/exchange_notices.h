// The texts of the main window's exchange boxes, exactly as the user reads
// them, and the engine's notices (exchange/engine_actions.h) as those texts.
// MainDialog shows them; tests and benchmarks compare with them.
#pragma once

#include <string_view>

#include "exchange/engine_actions.h"

namespace marovel {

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

constexpr std::string_view NoticeText(Notice notice) {
    switch (notice) {
        case Notice::kOpenFailed:
            return kTextOpenFailed;
        case Notice::kSetFailed:
            return kTextSetFailed;
        case Notice::kRestartDone:
            return kTextRestartDone;
        case Notice::kReadFailed:
            return kTextReadFailed;
        case Notice::kReadDone:
            return kTextReadDone;
    }
    return {};
}

}  // namespace marovel
