// What marovel-cli's exit status means; scripts that provision hubs act on
// it, so the numbers never change.
#pragma once

#include <string_view>

namespace marovel::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDifferent = 1;        // diff found differences
inline constexpr int kExitUsage = 2;            // usage error, invalid file, output lost
inline constexpr int kExitPortUnavailable = 3;  // the port cannot be opened
inline constexpr int kExitNoAnswer = 4;         // no answer within --wait
inline constexpr int kExitBadReply = 5;         // an answer that is not a valid reply
inline constexpr int kExitVerifyFailed = 6;     // read-back differs after write
// Stopped by a signal, numbered as a shell numbers a program that the signal
// killed (128 + the signal), although the program ended cleanly: SIGHUP (its
// terminal closed; on Windows its console window), SIGINT (Ctrl-C), SIGTERM
// (timeout, a service manager; on Windows, logoff or shutdown).
inline constexpr int kExitHangUp = 129;
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;

// The list as --help shows it.
inline constexpr std::string_view kExitCodesHelp =
    "Exit codes:\n"
    "  0    success\n"
    "  1    differences found (diff)\n"
    "  2    usage error or invalid file, or an output that cannot be written\n"
    "  3    the port cannot be opened (the reason is printed)\n"
    "  4    no answer from the hub within --wait\n"
    "  5    the hub answered something that is not a valid reply\n"
    "       (or write and provision refused an unusual record: --accept-unusual-record)\n"
    "  6    the read-back differs after write\n"
    "  129  stopped because its terminal closed (SIGHUP)\n"
    "  130  interrupted\n"
    "  143  stopped on request (SIGTERM), or by logoff or shutdown\n";

}  // namespace marovel::cli
