// The window events that reach a dialog's event table, numbered as the
// Windows toolkit numbers them so that a Windows build can route the real
// messages unchanged. A toolkit implementation translates its own events
// (clicks, drop-downs, timer ticks, cross-thread sends) into these.
#pragma once

#include <cstdint>

namespace marovel {

inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_QUERYDRAGICON = 0x0037;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;

// Notification codes carried in the high word of a WM_COMMAND's wParam.
inline constexpr uint16_t BN_CLICKED = 0;
inline constexpr uint16_t CBN_DROPDOWN = 7;

// Message-box styles.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_YESNO = 0x4;

// wParam of a WM_COMMAND: control identifier in the low word, notification
// code in the high word.
constexpr uintptr_t MakeCommandParam(int controlId, uint16_t code) {
    return (static_cast<uintptr_t>(code) << 16) | static_cast<uint16_t>(controlId);
}
constexpr int CommandControlId(uintptr_t wParam) {
    return static_cast<uint16_t>(wParam & 0xFFFF);
}
constexpr uint16_t CommandCode(uintptr_t wParam) {
    return static_cast<uint16_t>(wParam >> 16);
}

}  // namespace marovel
