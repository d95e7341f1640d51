// Why the serial link could not open a port.
//
// A failed SerialLink::Open records a LinkFailure: the stage that failed, the
// system's error of the call that failed, and what is known about the cause
// (the device's group when permission is missing, the process that holds a
// busy port). One function, LinkFailureText, turns it into a line for
// people: Chinese for the window's box, English for the command line and for
// logs; only the system's own reason comes from the error's category.
//
// A link writes its record on the thread that opens it, and the record
// describes the most recent failed open.
#pragma once

#include <string>
#include <system_error>

namespace marovel {

enum class LinkFailureStage {
    kNone,             // the last open succeeded (or none was tried)
    kNotFound,         // no such device: never there, or unplugged
    kNoPermission,     // the user may not open the device
    kBusy,             // another program (or this one) holds the port
    kNotSerialPort,    // the path is not a terminal device
    kOwnTerminal,      // the terminal the program runs in (/dev/tty or its device)
    kConsole,          // the system console or a virtual console (/dev/console, /dev/tty1)
    kSettingsRefused,  // the port does not take the line settings
    kSystem,           // anything else: out of descriptors, no thread, ...
};

struct LinkFailure {
    LinkFailureStage stage = LinkFailureStage::kNone;
    // The system's error of the call that failed (system_error.h); none when
    // no call failed.
    std::error_code error;
    std::string port;  // the name the open was given

    // kNoPermission: the device's group (such as "dialout"), empty when
    // unknown; whether the user is listed in that group already but this
    // login session does not have it yet (a new login is what is missing).
    std::string group;
    bool groupPendingLogin = false;

    // kBusy: a process that holds the port, when one can be seen (pid 0 when
    // none); whether some processes could not be inspected (other users'
    // processes, hidden from this user), so that an unseen holder may exist.
    long holderPid = 0;
    std::string holderName;
    bool holdersHidden = false;

    // kSettingsRefused: the settings asked for, such as "115200 8N1".
    std::string lineSettings;
};

enum class TextLanguage { kChinese, kEnglish };

// One line, without a line end, such as
//   "busy, held by PID 1234 (minicom)"
//   "串口被占用：进程 1234 (minicom) 正在使用 /dev/ttyUSB0"
std::string LinkFailureText(const LinkFailure& failure, TextLanguage language);

}  // namespace marovel
