// The real Win32 windows laid out at the display's scale (under Wine, the
// prefix's LogPixels: 96, 144 or 192 for 100 %, 150 % and 200 %; ctest runs
// this program at each): the dialog font is 9 points at that scale, every
// control lies inside the window, no two controls overlap (a group box holds
// its controls whole), and every text fits its control, so that nothing is
// cut off; in Chinese and in English.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dialog/about_dialog.h"
#include "dialog/main_dialog.h"
#include "link/serial_link.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "res/ui_language.h"
#include "res/wide_text_win32.h"
#include "toolkit/win32/dialog_window_win32.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

struct Placed {
    const ControlTemplate* control;
    HWND hwnd;
    RECT rect;  // in the window's client coordinates
};

std::vector<Placed> PlacedControls(const Win32DialogWindow& window) {
    std::vector<Placed> placed;
    size_t i = 0;
    for (HWND child = GetWindow(window.Hwnd(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT), ++i) {
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, window.Hwnd(), reinterpret_cast<POINT*>(&rect), 2);
        placed.push_back({&window.Template()->controls[i], child, rect});
    }
    return placed;
}

bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool Overlap(const RECT& a, const RECT& b) {
    RECT both;
    return IntersectRect(&both, &a, &b) != FALSE;
}

std::string Describe(const Placed& p) {
    const RECT& r = p.rect;
    return "id " + std::to_string(p.control->id) + " \"" + std::string(p.control->text) +
           "\" at (" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// The size of a text drawn in a control's own font: on one line, or broken
// into lines no wider than `wrapWidth`.
SIZE TextSize(HWND control, const std::wstring& text, UINT format, int wrapWidth = 0) {
    const HDC dc = GetDC(control);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, wrapWidth, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::wstring ItemText(HWND list, int index) {
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, index, 0);
    std::wstring text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    const LRESULT got =
        SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    return text;
}

// What a control needs beside its text, in pixels at the window's scale.
struct Margins {
    int edge;          // a button's 3-D edge, each side
    int checkBox;      // a check box's box and the gap to its text
    int groupCaption;  // the space before and after a group box's caption
    int dropDown;      // a list's drop-down button and frame
};

Margins MarginsOf(HWND window) {
    RECT unit{4, 8, 0, 0};  // one average character
    MapDialogRect(window, &unit);
    const int edges = GetSystemMetrics(SM_CXEDGE) * 2;
    return {edges, GetSystemMetrics(SM_CXMENUCHECK) + unit.left / 2, unit.left,
            GetSystemMetrics(SM_CXVSCROLL) + edges};
}

// Every way the window's layout can go wrong, one line each.
std::vector<std::string> LayoutFaults(const Win32DialogWindow& window) {
    std::vector<std::string> faults;
    RECT client;
    GetClientRect(window.Hwnd(), &client);
    const std::vector<Placed> placed = PlacedControls(window);
    const Margins margins = MarginsOf(window.Hwnd());

    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        if (!Contains(client, p.rect)) {
            faults.push_back(Describe(p) + " reaches outside the window");
        }
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const Placed& q = placed[j];
            const bool pGroup = p.control->kind == ControlKind::GroupBox;
            const bool qGroup = q.control->kind == ControlKind::GroupBox;
            if ((pGroup && Contains(p.rect, q.rect)) || (qGroup && Contains(q.rect, p.rect))) {
                continue;
            }
            if (Overlap(p.rect, q.rect)) {
                faults.push_back(Describe(p) + " overlaps " + Describe(q));
            }
        }

        const int width = p.rect.right - p.rect.left;
        const int height = p.rect.bottom - p.rect.top;
        const std::wstring text = Utf16(p.control->text);
        const UINT prefix = (p.control->style & kStyleNoPrefix) != 0 ? DT_NOPREFIX : 0;
        switch (p.control->kind) {
            case ControlKind::Label: {
                // A static breaks its text into lines; a line below its
                // height is not shown.
                const SIZE needed = TextSize(p.hwnd, text, DT_WORDBREAK | prefix, width);
                if (needed.cy > height) {
                    faults.push_back(Describe(p) + " needs " + std::to_string(needed.cy) +
                                     " px of height for its text");
                }
                break;
            }
            case ControlKind::PushButton:
            case ControlKind::GroupBox:
            case ControlKind::CheckBox: {
                int needed = TextSize(p.hwnd, text, DT_SINGLELINE).cx;
                needed += p.control->kind == ControlKind::CheckBox   ? margins.checkBox
                          : p.control->kind == ControlKind::GroupBox ? margins.groupCaption
                                                                     : margins.edge;
                if (needed > width) {
                    faults.push_back(Describe(p) + " needs " + std::to_string(needed) +
                                     " px of width for its text");
                }
                break;
            }
            case ControlKind::DropDownList: {
                const int count = static_cast<int>(SendMessageW(p.hwnd, CB_GETCOUNT, 0, 0));
                for (int item = 0; item < count; ++item) {
                    const int needed = TextSize(p.hwnd, ItemText(p.hwnd, item), DT_SINGLELINE).cx +
                                       margins.dropDown + margins.edge;
                    if (needed > width) {
                        faults.push_back(Describe(p) + " item " + std::to_string(item) + " needs " +
                                         std::to_string(needed) + " px of width");
                    }
                }
                break;
            }
            case ControlKind::Edit:
            case ControlKind::Icon:
                break;
        }
    }
    return faults;
}

// The dialog font's average character width and height at 100 %, measured
// by the system's own function for dialog units.
SIZE CharacterAt100(HWND window, int pointSize) {
    LOGFONTW description{};
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (GetObjectW(font, sizeof description, &description) == 0) {
        return {};
    }
    description.lfHeight = -MulDiv(pointSize, USER_DEFAULT_SCREEN_DPI, 72);
    const HFONT reference = CreateFontIndirectW(&description);
    using CharDimensions = LONG(WINAPI*)(HDC, TEXTMETRICW*, LONG*);
    const auto charDimensions = reinterpret_cast<CharDimensions>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"gdi32.dll"), "GdiGetCharDimensions")));
    SIZE size{};
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(screen, reference);
    if (charDimensions != nullptr) {
        size.cx = charDimensions(screen, nullptr, &size.cy);
    }
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    DeleteObject(reference);
    return size;
}

int DisplayDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The dialog font: 9 points at the display's scale, its face as named.
void ExpectDialogFont(HWND window) {
    LOGFONTW font{};
    const HFONT used = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    ASSERT_NE(used, nullptr);
    ASSERT_GT(GetObjectW(used, sizeof font, &font), 0);
    EXPECT_EQ(font.lfHeight, -MulDiv(9, DisplayDpi(), 72));
    EXPECT_EQ(Utf8(font.lfFaceName), "MS Shell Dlg");
}

// The window is its 100 % layout grown by the display's scale: every
// control and the client area at their template's dialog units times the
// 100 % character size times the scale (within a pixel of rounding).
void ExpectProportionalLayout(const Win32DialogWindow& window) {
    const DialogTemplate& dialog = *window.Template();
    const SIZE character = CharacterAt100(window.Hwnd(), dialog.fontPointSize);
    ASSERT_GT(character.cx, 0);
    const int dpi = DisplayDpi();
    auto x = [&](int units) {
        return MulDiv(units * character.cx, dpi, 4 * USER_DEFAULT_SCREEN_DPI);
    };
    auto y = [&](int units) {
        return MulDiv(units * character.cy, dpi, 8 * USER_DEFAULT_SCREEN_DPI);
    };
    RECT client;
    GetClientRect(window.Hwnd(), &client);
    EXPECT_NEAR(client.right, x(dialog.cx), 1);
    EXPECT_NEAR(client.bottom, y(dialog.cy), 1);
    for (const Placed& p : PlacedControls(window)) {
        SCOPED_TRACE(Describe(p));
        const ControlTemplate& c = *p.control;
        EXPECT_NEAR(p.rect.left, x(c.x), 1);
        EXPECT_NEAR(p.rect.top, y(c.y), 1);
        if (c.kind != ControlKind::Icon) {  // an icon takes its own size
            EXPECT_NEAR(p.rect.right - p.rect.left, x(c.cx), 1);
        }
        if (c.kind != ControlKind::Icon && c.kind != ControlKind::DropDownList) {
            EXPECT_NEAR(p.rect.bottom - p.rect.top, y(c.cy), 1);  // a closed list: its own
        }
    }
}

// The whole window on the screen: a screen too small for the window at
// this scale would make the system shrink it.
void ExpectOnTheScreen(HWND window) {
    RECT area;
    GetWindowRect(window, &area);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
    EXPECT_TRUE(Contains(monitor.rcWork, area))
        << "the screen's work area is " << monitor.rcWork.right - monitor.rcWork.left << " x "
        << monitor.rcWork.bottom - monitor.rcWork.top << " px";
}

void PrintScale(const Win32DialogWindow& window, const char* what) {
    const SIZE character = CharacterAt100(window.Hwnd(), window.Template()->fontPointSize);
    RECT area;
    GetWindowRect(window.Hwnd(), &area);
    std::printf("%s at %d dpi: %ld x %ld px (at 100 %%, a character of the font is %ld x %ld px)\n",
                what, DisplayDpi(), area.right - area.left, area.bottom - area.top, character.cx,
                character.cy);
}

class Win32Layout : public ::testing::TestWithParam<UiLanguage> {
protected:
    void SetUp() override { SetUiLanguage(GetParam()); }
    void TearDown() override { SetUiLanguage(UiLanguage::kChinese); }
};

TEST_P(Win32Layout, TheMainWindowScalesWithTheDisplayAndNothingIsCutOrOverlaps) {
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    Win32DialogWindow window{IDD_MAIN_DIALOG};
    MainDialog dlg{window, *link, [](std::vector<std::string>& names) {
                       names = {"COM1", "COM10", "COM256"};
                       return true;
                   }};
    ASSERT_TRUE(window.Open(dlg));
    PrintScale(window, "main window");
    ExpectOnTheScreen(window.Hwnd());
    ExpectDialogFont(window.Hwnd());
    ExpectProportionalLayout(window);
    for (const std::string& fault : LayoutFaults(window)) {
        ADD_FAILURE() << fault;
    }
}

TEST_P(Win32Layout, TheAboutBoxScalesWithTheDisplayAndNothingIsCutOrOverlaps) {
    Win32DialogWindow window{IDD_ABOUTBOX};
    AboutDialog about;
    ASSERT_TRUE(window.Open(about));
    PrintScale(window, "About box");
    ExpectOnTheScreen(window.Hwnd());
    ExpectDialogFont(window.Hwnd());
    ExpectProportionalLayout(window);
    for (const std::string& fault : LayoutFaults(window)) {
        ADD_FAILURE() << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Win32Layout,
                         ::testing::Values(UiLanguage::kChinese, UiLanguage::kEnglish),
                         [](const ::testing::TestParamInfo<UiLanguage>& info) {
                             return info.param == UiLanguage::kEnglish ? "English" : "Chinese";
                         });

}  // namespace
}  // namespace marovel::test
