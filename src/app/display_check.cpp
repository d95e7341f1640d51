#include "app/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace marovel {
namespace {

// The value of a "-name value" option as Qt reads it ("--name value" too).
std::string OptionValue(int argc, char** argv, std::string_view name) {
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--")) {
            arg.remove_prefix(1);
        }
        if (arg.starts_with('-') && arg.substr(1) == name) {
            return argv[i + 1];
        }
    }
    return {};
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

DisplayCheck::DisplayCheck(int argc, char** argv) {
    std::string platform = OptionValue(argc, argv, "platform");
    if (platform.empty()) {
        platform = Environment("QT_QPA_PLATFORM");
    }
    // "xcb:option=value" carries options; "wayland;xcb" lists fallbacks,
    // of which the first is tried first.
    platform = platform.substr(0, platform.find_first_of(":;"));
    if (platform.empty() && !Environment("WAYLAND_DISPLAY").empty()) {
        return;  // a Wayland session: Qt picks its platform itself
    }
    if (!platform.empty() && platform != "xcb") {
        return;
    }

    std::string display = OptionValue(argc, argv, "display");
    if (display.empty()) {
        display = Environment("DISPLAY");
    }
    if (display.empty()) {
        m_problem = "DISPLAY is not set";
        return;
    }
    m_connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_connection) != 0) {
        m_problem = "no X server accepts a connection at DISPLAY=" + display;
    }
}

DisplayCheck::~DisplayCheck() {
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);  // also required after a failed connect
    }
}

}  // namespace marovel
