/*
 * Passes application message boxes to the one installed handler, or prints them to standard error
 * while none is installed.
 */
#include <cstdio>

#include "toolkit/window_toolkit.h"

namespace marovel {
namespace {

AppMessageBoxHandler g_appBoxHandler = nullptr;
void* g_appBoxContext = nullptr;

}  // namespace

void ShowAppMessageBox(std::string_view text) {
    if (g_appBoxHandler != nullptr) {
        g_appBoxHandler(text, g_appBoxContext);
        return;
    }
    // A string_view need not be null-terminated, so "%.*s" is given each length.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kApplicationTitle.size()),
                 kApplicationTitle.data(), static_cast<int>(text.size()), text.data());
}

void SetAppMessageBoxHandler(AppMessageBoxHandler handler, void* context) {
    g_appBoxHandler = handler;
    g_appBoxContext = context;
}

}  // namespace marovel
