/*
 * Turns a filled-in LinkFailure into one line of text, with a separate function for each language.
 * Both switch on the stage and read only the fields that belong to it, going from the most
 * specific detail known to a general sentence when the fields are empty. Nothing is looked up
 * here, so the text is only as precise as what the failed open recorded. A new stage needs a case
 * in both functions, or its text comes out empty.
 */
#include "link/link_failure.h"

namespace marovel {
namespace {

// The system's reason after a lead-in, in the words of the error's category
// (on Windows the system's own text), or the lead-in alone when no call
// failed.
std::string WithSystemReason(std::string lead, const char* separator, std::error_code error) {
    // An error_code is false when its value is 0, so no separator is left dangling behind the
    // lead-in.
    if (error) {
        lead += separator;
        lead += error.message();
    }
    return lead;
}

std::string Chinese(const LinkFailure& f) {
    switch (f.stage) {
        case LinkFailureStage::kNone:
            return {};
        case LinkFailureStage::kNotFound:
            return "串口 " + f.port + " 不存在（设备可能已拔出）";
        case LinkFailureStage::kNoPermission:
            // An empty group means that it is unknown or that joining it would not help, so no
            // advice is given.
            if (f.group.empty()) {
                return "没有权限打开 " + f.port;
            }
            // Tested before the advice to join: a user already on the group's list needs only a
            // new login.
            if (f.groupPendingLogin) {
                return "没有权限打开 " + f.port + "：当前用户已加入 " + f.group +
                       " 组，重新登录后生效";
            }
            return "没有权限打开 " + f.port + "：请把当前用户加入 " + f.group + " 组，然后重新登录";
        case LinkFailureStage::kBusy:
            // A known holder wins over the hidden flag, since a named process is something the
            // user can act on; pid 0 means that none was seen.
            if (f.holderPid > 0) {
                return "串口被占用：进程 " + std::to_string(f.holderPid) + " (" + f.holderName +
                       ") 正在使用 " + f.port;
            }
            if (f.holdersHidden) {
                return "串口被占用：" + f.port + " 正被其他用户的程序使用（当前用户看不到该进程）";
            }
            return "串口被占用：" + f.port + " 已被其他程序打开";
        case LinkFailureStage::kNotSerialPort:
            return f.port + " 不是串口";
        case LinkFailureStage::kOwnTerminal:
            return f.port + " 是本程序所在的终端，不是串口";
        case LinkFailureStage::kConsole:
            return f.port + " 是控制台，不是串口";
        case LinkFailureStage::kSettingsRefused:
            // Without this case the sentence would end in an empty pair of brackets.
            if (f.lineSettings.empty()) {
                return "串口 " + f.port + " 不接受所需的通讯参数";
            }
            return "串口 " + f.port + " 不接受所需的通讯参数（" + f.lineSettings + "）";
        case LinkFailureStage::kSystem:
            // Only the lead-in and the full-width colon are Chinese; the reason keeps the language
            // of the error's category.
            return WithSystemReason("系统错误", "：", f.error);
    }
    return {};
}

// Unlike the Chinese lines, these leave out f.port, so whoever prints one has to show the port's
// name beside it.
std::string English(const LinkFailure& f) {
    switch (f.stage) {
        case LinkFailureStage::kNone:
            return {};
        case LinkFailureStage::kNotFound:
            return "not found (unplugged?)";
        case LinkFailureStage::kNoPermission:
            if (f.group.empty()) {
                return "no permission";
            }
            if (f.groupPendingLogin) {
                return "no permission: the user is in group " + f.group +
                       " from the next login on; log in again";
            }
            // The group is named twice, the second time inside a command ready to paste: "dialout"
            // gives "sudo usermod -aG dialout $USER". The -a matters, as -G alone would replace
            // the user's other supplementary groups.
            return "no permission: the port belongs to group " + f.group +
                   "; add the user to it (sudo usermod -aG " + f.group +
                   " $USER), then log in again";
        case LinkFailureStage::kBusy:
            if (f.holderPid > 0) {
                return "busy, held by PID " + std::to_string(f.holderPid) + " (" + f.holderName +
                       ")";
            }
            // Reached only with no visible holder, so this says why no PID is given.
            if (f.holdersHidden) {
                return "busy, held by a process this user cannot see (another user's)";
            }
            return "busy, already open in another program";
        case LinkFailureStage::kNotSerialPort:
            return "not a serial port";
        case LinkFailureStage::kOwnTerminal:
            return "the terminal this program runs in, not a serial port";
        case LinkFailureStage::kConsole:
            return "a console, not a serial port";
        case LinkFailureStage::kSettingsRefused:
            if (f.lineSettings.empty()) {
                return "the port refuses the line settings";
            }
            return "the port refuses the line settings (" + f.lineSettings + ")";
        case LinkFailureStage::kSystem:
            return WithSystemReason("system error", ": ", f.error);
    }
    // Reached only by a stage value outside the enumeration, as each enumerator returns above.
    return {};
}

}  // namespace

std::string LinkFailureText(const LinkFailure& failure, TextLanguage language) {
    return language == TextLanguage::kChinese ? Chinese(failure) : English(failure);
}

}  // namespace marovel
