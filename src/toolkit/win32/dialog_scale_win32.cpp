/*
 * Enlarges a native dialog by measuring its font as it would be at 96 dpi and multiplying the
 * template's dialog units by that measurement and the window's dpi. PlaceAtDisplayScale drives the
 * work: it gets the dpi, recreates the font at 100 %, derives base units from it, then moves the
 * controls and finally the frame. Failed measurements travel as a null font or zero units, which
 * end the work before anything has moved. The controls must already exist, in template order, and
 * the window must already have its font.
 */
#include "toolkit/win32/dialog_scale_win32.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

namespace marovel {
namespace {

constexpr int kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The screen's device context, released when it goes.
class ScreenDc {
public:
    ScreenDc() : m_dc(GetDC(nullptr)) {}
    ~ScreenDc() {
        if (m_dc != nullptr) {
            ReleaseDC(nullptr, m_dc);
        }
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC Get() const { return m_dc; }

private:
    HDC m_dc;
};

// The same font at 100 %: its pixel height as 96 dots per inch give it.
UniqueFont FontAtDefaultDpi(HFONT font, int pointSize) {
    // Copies face, weight and character set from the live font and replaces only the height, so a
    // null or unreadable font gives an empty result.
    LOGFONTW description{};
    if (GetObjectW(font, sizeof description, &description) == 0) {
        return nullptr;
    }
    // A negative height asks for the character height without internal leading, which is how point
    // sizes are meant: 9 points give -12.
    description.lfHeight = -MulDiv(pointSize, kDefaultDpi, 72);
    return UniqueFont(CreateFontIndirectW(&description));
}

int Scaled(int units, int base, int divisor, int dpi) {
    // Multiplies everything before the one rounded division, so errors don't build up: 50 units
    // with base 7, divisor 4 and 144 dpi give 50400 / 384, rounded to 131.
    return MulDiv(units * base, dpi, divisor * kDefaultDpi);
}

}  // namespace

DialogBaseUnits BaseUnitsOfFont(HFONT font) {
    ScreenDc screen;
    if (screen.Get() == nullptr || font == nullptr) {
        return {};
    }
    // The caller deletes the font afterwards, and a font must not be deleted while selected, so
    // the old one goes back even when measuring fails.
    const HGDIOBJ old = SelectObject(screen.Get(), font);
    // The rounded mean width of the 52 letters, and the character height.
    static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE letters{};
    TEXTMETRICW metrics{};
    const bool measured = GetTextExtentPoint32W(screen.Get(), kLetters, 52, &letters) &&
                          GetTextMetricsW(screen.Get(), &metrics);
    SelectObject(screen.Get(), old);
    if (!measured) {
        return {};
    }
    // Dividing by 26 gives twice the mean width, and adding 1 before halving rounds it: 351 px
    // gives 13, then 14 / 2 = 7.
    return {(letters.cx / 26 + 1) / 2, metrics.tmHeight};
}

int WindowDpi(HWND window) {
    // Per monitor from Windows 10 1607 on; the system's scale before.
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Looked up at run time, once, because a direct import would keep the program from starting on
    // systems without the function.
    static const auto getDpiForWindow =
        reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) {
            return static_cast<int>(dpi);
        }
    }
    ScreenDc screen;
    return screen.Get() != nullptr ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : kDefaultDpi;
}

void PlaceAtDisplayScale(HWND window, const DialogTemplate& dialog) {
    const int dpi = WindowDpi(window);
    if (dpi == kDefaultDpi) {
        return;
    }
    const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    const UniqueFont reference = FontAtDefaultDpi(font, dialog.fontPointSize);
    const DialogBaseUnits units = BaseUnitsOfFont(reference.get());
    if (units.x <= 0 || units.y <= 0) {
        return;  // the dialog manager's layout stands
    }
    auto x = [&](int dialogUnits) { return Scaled(dialogUnits, units.x, 4, dpi); };
    auto y = [&](int dialogUnits) { return Scaled(dialogUnits, units.y, 8, dpi); };

    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    // Children and template entries are paired by position alone, so a differing count leaves the
    // layout untouched.
    if (children.size() != dialog.controls.size()) {
        return;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        const ControlTemplate& control = dialog.controls[i];
        // An icon keeps its own size.
        const UINT keepSize = control.kind == ControlKind::Icon ? SWP_NOSIZE : 0;
        SetWindowPos(children[i], nullptr, x(control.x), y(control.y), x(control.cx), y(control.cy),
                     SWP_NOZORDER | SWP_NOACTIVATE | keepSize);
    }

    // The frame stays as the system drew it; the client area grows.
    RECT frame;
    RECT client;
    if (!GetWindowRect(window, &frame) || !GetClientRect(window, &client)) {
        return;
    }
    // The client rectangle starts at 0, so its right edge is its width; the difference from the
    // frame's width is the borders, added unscaled.
    const int width = x(dialog.cx) + (frame.right - frame.left) - client.right;
    const int height = y(dialog.cy) + (frame.bottom - frame.top) - client.bottom;
    // Keeps the old centre: edges at 100 and 500 with a new width of 600 put the left edge at 0.
    int left = (frame.left + frame.right - width) / 2;
    int top = (frame.top + frame.bottom - height) / 2;
    // Centred where the dialog manager put it, but with the title bar on
    // the screen.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        left = std::max<int>(left, monitor.rcWork.left);
        top = std::max<int>(top, monitor.rcWork.top);
    }
    SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace marovel
