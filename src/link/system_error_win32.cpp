// Win32 error codes worded by the system in the user's language, as UTF-8.
#include <windows.h>

#include <string>

#include "link/system_error.h"
#include "res/wide_text_win32.h"

namespace marovel {
namespace {

class Win32ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    // Equal to the standard system category's conditions, so that codes
    // compare with std::errc as system errors do.
    std::error_condition default_error_condition(int code) const noexcept override {
        return std::system_category().default_error_condition(code);
    }

    std::string message(int code) const override {
        wchar_t* text = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length == 0 || text == nullptr) {
            return "error " + std::to_string(static_cast<DWORD>(code));
        }
        std::wstring wide(text, length);
        LocalFree(text);
        // The system's texts end in a line end and often a full stop; the
        // reason stands inside a line of ours.
        while (!wide.empty() &&
               (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                wide.back() == L'.' || wide.back() == L'\u3002')) {
            wide.pop_back();
        }
        return Utf8(wide);
    }
};

}  // namespace

std::error_code SystemError(int code) {
    static const Win32ErrorCategory category;
    return {code, category};
}

std::error_code LastSystemError() {
    return SystemError(static_cast<int>(GetLastError()));
}

}  // namespace marovel
