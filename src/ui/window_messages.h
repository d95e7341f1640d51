// The window events that reach a dialog's event table, numbered as the
// Windows toolkit numbers them, so that every toolkit routes the same numbers:
// the Qt and model toolkits translate their own events (clicks, drop-downs,
// timer ticks, cross-thread sends) into these, and a native Windows window
// delivers them as they are. <windows.h> defines these names as macros of the
// same values; they are set aside while ours are declared, so that either
// order of inclusion compiles.
#pragma once

#include <cstdint>

namespace marovel {

#pragma push_macro("WM_PAINT")
#pragma push_macro("WM_QUERYDRAGICON")
#pragma push_macro("WM_COMMAND")
#pragma push_macro("WM_SYSCOMMAND")
#pragma push_macro("WM_TIMER")
#pragma push_macro("WM_USER")
#pragma push_macro("BN_CLICKED")
#pragma push_macro("CBN_DROPDOWN")
#pragma push_macro("MB_OK")
#pragma push_macro("MB_YESNO")
#undef WM_PAINT
#undef WM_QUERYDRAGICON
#undef WM_COMMAND
#undef WM_SYSCOMMAND
#undef WM_TIMER
#undef WM_USER
#undef BN_CLICKED
#undef CBN_DROPDOWN
#undef MB_OK
#undef MB_YESNO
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
#pragma pop_macro("MB_YESNO")
#pragma pop_macro("MB_OK")
#pragma pop_macro("CBN_DROPDOWN")
#pragma pop_macro("BN_CLICKED")
#pragma pop_macro("WM_USER")
#pragma pop_macro("WM_TIMER")
#pragma pop_macro("WM_SYSCOMMAND")
#pragma pop_macro("WM_COMMAND")
#pragma pop_macro("WM_QUERYDRAGICON")
#pragma pop_macro("WM_PAINT")

// The serial link's reader hands received bytes to the main window with this
// message, sent, not posted: wParam is always 1, lParam the address of an
// RxBlock that stays valid only while the window handles the message.
inline constexpr uint32_t WM_HUB_RX = WM_USER + 0x760;  // 0x0B60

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
