// Stands in for <windows.h> on a build that has none: the macros of that
// header that have tripped code written elsewhere, with the values and
// shapes Windows gives them. Every platform-neutral source is compiled once
// with this header included first (tests/compile/CMakeLists.txt), so a name
// of ours that a Windows build would turn into something else fails here.
#pragma once

// Dialog end codes and message-box answers.
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
#define IDC_STATIC (-1)

// Window messages, notifications and box styles.
#define WM_PAINT 0x000F
#define WM_QUERYDRAGICON 0x0037
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define BN_CLICKED 0
#define CBN_DROPDOWN 7
#define MB_OK 0x00000000L
#define MB_YESNO 0x00000004L

// Functions with an 8-bit and a wide form are macros naming one of them
// (MessageBox is MessageBoxW). A name of ours spelled so is renamed by
// <windows.h> in some files and not in others, which compiles and then calls
// the wrong thing; here such a name does not compile at all.
#define MessageBox "MessageBox is a macro in <windows.h>: name it otherwise"
#define SetWindowText "SetWindowText is a macro in <windows.h>: name it otherwise"
#define GetWindowText "GetWindowText is a macro in <windows.h>: name it otherwise"
#define LoadIcon "LoadIcon is a macro in <windows.h>: name it otherwise"
#define LoadString "LoadString is a macro in <windows.h>: name it otherwise"
#define CreateEvent "CreateEvent is a macro in <windows.h>: name it otherwise"
#define CreateWindow "CreateWindow is a macro in <windows.h>: name it otherwise"
#define SendMessage "SendMessage is a macro in <windows.h>: name it otherwise"
#define PostMessage "PostMessage is a macro in <windows.h>: name it otherwise"
#define GetMessage "GetMessage is a macro in <windows.h>: name it otherwise"
#define DrawText "DrawText is a macro in <windows.h>: name it otherwise"
#define GetObject "GetObject is a macro in <windows.h>: name it otherwise"
#define AppendMenu "AppendMenu is a macro in <windows.h>: name it otherwise"
#define GetClassName "GetClassName is a macro in <windows.h>: name it otherwise"

// Other names <windows.h> and the headers it pulls in take (min and max too,
// but every Windows build of ours defines NOMINMAX).
#define interface struct
#define small char
#define near
#define far
#define ERROR 0
#define DELETE (0x00010000L)
#define IN
#define OUT
#define OPTIONAL
#define TRUE 1
#define FALSE 0
