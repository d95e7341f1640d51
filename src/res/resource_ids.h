// Identifiers of the program's resources: dialog templates, controls, strings,
// the icon and the system-menu command. They are shared by the templates, the
// window logic and the tests, and never change: the numbers are part of how the
// window's events are routed.
#pragma once

namespace marovel {

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_MAIN_DIALOG = 102;

// Strings.
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDS_SAVEPROFILE = 103;
inline constexpr int IDS_LOADPROFILE = 104;

// Icon.
inline constexpr int IDR_MAINFRAME = 128;

// System-menu command that opens the About box (any of 0x0010 to 0x001F does).
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
// System-menu commands that save the form to a profile file and load one.
inline constexpr unsigned IDM_SAVEPROFILE = 0x0100;
inline constexpr unsigned IDM_LOADPROFILE = 0x0110;

// The keys that choose a window-menu command without opening the menu, as
// the toolkits write them ("Ctrl+S"); empty for a command without one.
constexpr const char* SystemMenuShortcut(unsigned commandId) {
    switch (commandId) {
        case IDM_SAVEPROFILE:
            return "Ctrl+S";
        case IDM_LOADPROFILE:
            return "Ctrl+O";
        default:
            return "";
    }
}

// Standard dialog end codes and message-box answers, and the identifier of
// controls without one of their own (labels, group boxes, the icon). A
// Windows build's <windows.h> (or resource header) defines these names as
// macros of the same values; they are set aside while ours are declared, so
// that either order of inclusion compiles and every use means the same number.
#pragma push_macro("IDOK")
#pragma push_macro("IDCANCEL")
#pragma push_macro("IDYES")
#pragma push_macro("IDNO")
#pragma push_macro("IDC_STATIC")
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO
#undef IDC_STATIC
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDC_STATIC = -1;
#pragma pop_macro("IDC_STATIC")
#pragma pop_macro("IDNO")
#pragma pop_macro("IDYES")
#pragma pop_macro("IDCANCEL")
#pragma pop_macro("IDOK")

// Main window controls.
inline constexpr int IDC_PORT = 1000;
inline constexpr int IDC_HUB_BAUD = 1001;
inline constexpr int IDC_HUB_DATABITS = 1002;
inline constexpr int IDC_HUB_STOPBITS = 1003;
inline constexpr int IDC_HUB_PARITY = 1004;
inline constexpr int IDC_P1_BAUD = 1005;
inline constexpr int IDC_P1_DATABITS = 1006;
inline constexpr int IDC_P1_STOPBITS = 1007;
inline constexpr int IDC_P1_PARITY = 1008;
inline constexpr int IDC_P2_BAUD = 1009;
inline constexpr int IDC_P2_DATABITS = 1010;
inline constexpr int IDC_P2_STOPBITS = 1011;
inline constexpr int IDC_P2_PARITY = 1012;
inline constexpr int IDC_P3_BAUD = 1013;
inline constexpr int IDC_P3_DATABITS = 1014;
inline constexpr int IDC_P3_STOPBITS = 1015;
inline constexpr int IDC_P3_PARITY = 1016;
inline constexpr int IDC_P4_BAUD = 1017;
inline constexpr int IDC_P4_DATABITS = 1018;
inline constexpr int IDC_P4_STOPBITS = 1019;
inline constexpr int IDC_P4_PARITY = 1020;
inline constexpr int IDC_FORWARD_INTERVAL = 1021;
inline constexpr int IDC_FRAME_TIMEOUT = 1022;
inline constexpr int IDC_SET = 1023;
inline constexpr int IDC_READ = 1024;
inline constexpr int IDC_RESTORE = 1025;
inline constexpr int IDC_MULTI_MASTER = 1026;
inline constexpr int IDC_SLAVE_TIMEOUT = 1027;

}  // namespace marovel
