// The one window message of the program's own, and the styles of a message
// box.
//
// Window messages stay at the edge: a dialog gets typed calls
// (WindowEventSink), and only the cross-thread send of received bytes
// (window_rx_sink.h) and the native Windows window speak in message
// numbers, numbered as Windows numbers them. <windows.h> defines these
// names as macros of the same values; they are set aside while ours are
// declared, so that either order of inclusion compiles.
#pragma once

#include <cstdint>

namespace marovel {

#pragma push_macro("WM_USER")
#pragma push_macro("MB_OK")
#pragma push_macro("MB_YESNO")
#undef WM_USER
#undef MB_OK
#undef MB_YESNO
inline constexpr uint32_t WM_USER = 0x0400;

// Message-box styles.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_YESNO = 0x4;
#pragma pop_macro("MB_YESNO")
#pragma pop_macro("MB_OK")
#pragma pop_macro("WM_USER")

// The serial link's reader hands received bytes to the main window with this
// message, sent, not posted: wParam is always 1, lParam the address of an
// RxBlock that stays valid only while the window handles the message.
inline constexpr uint32_t WM_HUB_RX = WM_USER + 0x760;  // 0x0B60

}  // namespace marovel
