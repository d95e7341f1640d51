// The real Win32 window (under Wine on a virtual X display): the template
// built as a DLGTEMPLATE, with the real MainDialog where the user meets it:
// layout in dialog units of the dialog font, texts, tab order and focus, the
// system menu with the profile items (through the real common file dialogs)
// and the About box, the port list's drop-down, the check box, the end keys;
// and the toolkit's timers, boxes and cross-thread sends.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/profile_file.h"
#include "dialog/about_dialog.h"
#include "dialog/main_dialog.h"
#include "link/serial_link.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "res/ui_language.h"
#include "res/wide_text_win32.h"
#include "toolkit/win32/dialog_window_win32.h"
#include "toolkit/window_messages.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

constexpr milliseconds kPatience{3000};

// The main window with the real dialog logic over a port list the test sets.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(window.Open(dlg)); }

    std::vector<std::string> ports{"COM3", "COM1"};
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    Win32DialogWindow window{IDD_MAIN_DIALOG};
    MainDialog dlg{window, *link, [this](std::vector<std::string>& names) {
                       names = ports;
                       return true;
                   }};
};

// The window's children in creation order, which is the template's.
std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

RECT ClientRectOf(HWND child) {
    RECT area;
    GetWindowRect(child, &area);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&area), 2);
    return area;
}

TEST_F(MainWindowTest, EveryControlSitsAtItsTemplatePlaceInDialogUnitsWithItsText) {
    const DialogTemplate& tmpl = *FindDialogTemplate(IDD_MAIN_DIALOG);
    const std::vector<HWND> children = Children(window.Hwnd());
    ASSERT_EQ(children.size(), tmpl.controls.size());
    for (size_t i = 0; i < children.size(); ++i) {
        const ControlTemplate& c = tmpl.controls[i];
        SCOPED_TRACE(testing::Message() << "control " << i + 1 << " (id " << c.id << ")");
        // The dialog manager converts the position and the size each on its own.
        RECT expected{c.x, c.y, c.cx, c.cy};
        ASSERT_TRUE(MapDialogRect(window.Hwnd(), &expected));
        const RECT actual = ClientRectOf(children[i]);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        if (c.kind != ControlKind::Icon) {  // an icon takes its own size
            EXPECT_EQ(actual.right - actual.left, expected.right);
        }
        if (c.kind != ControlKind::DropDownList && c.kind != ControlKind::Icon) {
            EXPECT_EQ(actual.bottom - actual.top, expected.bottom);  // a closed list: native height
        }
        EXPECT_EQ(GetDlgCtrlID(children[i]), static_cast<int>(static_cast<WORD>(c.id)));
        if (c.kind != ControlKind::DropDownList && c.kind != ControlKind::Edit &&
            c.kind != ControlKind::Icon) {
            EXPECT_EQ(WindowTextOf(children[i]), c.text);
        }
    }
    EXPECT_EQ(WindowTextOf(window.Hwnd()), tmpl.caption);
    // The dialog font: 9-point "MS Shell Dlg" as the template names it.
    LOGFONTW font{};
    const HFONT used = reinterpret_cast<HFONT>(SendMessageW(window.Hwnd(), WM_GETFONT, 0, 0));
    ASSERT_NE(used, nullptr);
    ASSERT_GT(GetObjectW(used, sizeof font, &font), 0);
    EXPECT_EQ(Utf8(font.lfFaceName), "MS Shell Dlg");
    const HDC screen = GetDC(nullptr);
    EXPECT_EQ(font.lfHeight, -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);
}

TEST_F(MainWindowTest, TheTabOrderIsTheTemplateOrderAndTheFocusStartsOnClose) {
    const DialogTemplate& tmpl = *FindDialogTemplate(IDD_MAIN_DIALOG);
    std::vector<int> expected;
    for (const ControlTemplate& c : tmpl.controls) {
        if ((c.style & kStyleTabStop) != 0 && (c.style & kStyleDisabled) == 0) {
            expected.push_back(c.id);
        }
    }
    std::vector<int> actual;
    HWND control = window.Control(IDOK);
    do {
        actual.push_back(GetDlgCtrlID(control));
        control = GetNextDlgTabItem(window.Hwnd(), control, FALSE);
    } while (control != window.Control(IDOK) && actual.size() <= expected.size());
    EXPECT_EQ(actual, expected);

    SetForegroundWindow(window.Hwnd());
    ASSERT_TRUE(PumpUntil(
        kPatience, [&] { return GetFocus() != nullptr; }, window.Hwnd()));
    EXPECT_EQ(GetFocus(), window.Control(IDOK));
}

TEST_F(MainWindowTest, TheSystemMenuEndsWithTheAboutItemThatOpensTheAboutBox) {
    const HMENU menu = GetSystemMenu(window.Hwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
    wchar_t text[64] = {};
    GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
    EXPECT_EQ(Utf8(text), "关于 Marovel(&A)...");

    BoxUser user;
    std::vector<std::string> aboutTexts;
    LONG aboutStyle = 0;
    user.onShown = [&](HWND box) {
        for (HWND child : Children(box)) {
            aboutTexts.push_back(WindowTextOf(child));
        }
        aboutStyle = GetWindowLongW(box, GWL_STYLE);
    };
    for (unsigned command : {IDM_ABOUTBOX, IDM_ABOUTBOX | 0xF}) {
        // The box runs its own loop inside the handler and ends on its OK.
        SendMessageW(window.Hwnd(), WM_SYSCOMMAND, command, 0);
    }
    ASSERT_EQ(user.Boxes().size(), 2u);
    EXPECT_EQ(user.Boxes()[0].title, "关于 Marovel");
    // The shell dialog font, as its template asks.
    EXPECT_EQ(aboutStyle & DS_SHELLFONT, static_cast<LONG>(DS_SHELLFONT));
    EXPECT_EQ(aboutTexts[1], "Marovel，1.0 版");
    EXPECT_EQ(aboutTexts[3], "确定");
    EXPECT_TRUE(window.IsOpen());  // the About box ended, the window did not
}

// The file name box of the common file dialogs (cmb13 of their template).
constexpr int kFileNameBox = 0x47C;

TEST_F(MainWindowTest, TheSystemMenuSavesTheFormToAProfileFileAndLoadsItBack) {
    const HMENU menu = GetSystemMenu(window.Hwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 5);
    // ..., separator, save, load, separator, About.
    EXPECT_EQ(GetMenuItemID(menu, count - 4), IDM_SAVEPROFILE);
    EXPECT_EQ(GetMenuItemID(menu, count - 3), IDM_LOADPROFILE);
    EXPECT_EQ(GetMenuState(menu, count - 5, MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));
    for (const auto& [id, expected] : {std::pair{IDM_SAVEPROFILE, "保存配置到文件…\tCtrl+S"},
                                       std::pair{IDM_LOADPROFILE, "从文件载入配置…\tCtrl+O"}}) {
        wchar_t text[64] = {};
        GetMenuStringW(menu, id, text, 64, MF_BYCOMMAND);
        EXPECT_EQ(Utf8(text), expected);
    }

    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring name =
        std::wstring(temp) + L"集线器 配置 " + std::to_wstring(GetCurrentProcessId());
    const std::wstring path = name + L".json";
    DeleteFileW(path.c_str());
    BoxUser user;
    std::wstring typed;
    user.onShown = [&](HWND box) {
        if (GetDlgItem(box, kFileNameBox) != nullptr) {
            SetDlgItemTextW(box, kFileNameBox, typed.c_str());
        }
    };

    // Saved under a name typed without its extension: .json is added.
    window.SetCurSel(IDC_P2_BAUD, 9);
    window.SetItemText(IDC_FORWARD_INTERVAL, "1234");
    typed = name;
    SendMessageW(window.Hwnd(), WM_SYSCOMMAND, IDM_SAVEPROFILE, 0);
    ASSERT_EQ(user.Boxes().size(), 1u);
    EXPECT_EQ(user.Boxes()[0].title, "保存配置到文件");
    ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    // The factory values in the form, then the file's loaded back.
    SendMessageW(window.Control(IDC_RESTORE), BM_CLICK, 0, 0);
    ASSERT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    ASSERT_NE(window.GetCurSel(IDC_P2_BAUD), 9);
    typed = path;
    SendMessageW(window.Hwnd(), WM_SYSCOMMAND, IDM_LOADPROFILE, 0);
    ASSERT_EQ(user.Boxes().size(), 2u);
    EXPECT_EQ(user.Boxes()[1].title, "从文件载入配置");
    EXPECT_EQ(window.GetCurSel(IDC_P2_BAUD), 9);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "1234");

    // A file that holds no profile leaves the form as it was, and says why.
    ASSERT_EQ(WriteTextFile(Utf8(path), "not a profile"), "");
    window.SetItemText(IDC_FORWARD_INTERVAL, "77");
    SendMessageW(window.Hwnd(), WM_SYSCOMMAND, IDM_LOADPROFILE, 0);
    ASSERT_EQ(user.Boxes().size(), 4u);
    EXPECT_EQ(user.Boxes()[3].title, "提示");
    EXPECT_EQ(user.Boxes()[3].text.rfind("配置文件有误，未载入\n" + Utf8(path) + ": ", 0), 0u)
        << user.Boxes()[3].text;
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "77");
    EXPECT_TRUE(window.IsOpen());
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// Ctrl+S and Ctrl+O choose the profile items from any control, as the keys
// come through the dialog manager; a greyed item ignores its key.
TEST_F(MainWindowTest, CtrlSAndCtrlOChooseTheProfileItemsUnlessGreyed) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring path =
        std::wstring(temp) + L"keys " + std::to_wstring(GetCurrentProcessId()) + L".json";
    DeleteFileW(path.c_str());
    BoxUser user;
    user.onShown = [&](HWND box) {
        if (GetDlgItem(box, kFileNameBox) != nullptr) {
            SetDlgItemTextW(box, kFileNameBox, path.c_str());
        }
    };
    // Ctrl held down, as the keyboard state shows it to the dialog manager.
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    keys[VK_CONTROL] = 0x80;
    ASSERT_TRUE(SetKeyboardState(keys));
    auto press = [&](WPARAM key, size_t boxes) {
        PostMessageW(window.Control(IDC_READ), WM_KEYDOWN, key, 0);
        return PumpUntil(
            kPatience, [&] { return user.Boxes().size() == boxes; }, window.Hwnd());
    };
    EXPECT_TRUE(press('S', 1));
    EXPECT_TRUE(press('O', 2));
    // Greyed, Ctrl+S is ignored: the next dialog is the load item's.
    window.EnableSystemMenuItem(IDM_SAVEPROFILE, false);
    PostMessageW(window.Control(IDC_READ), WM_KEYDOWN, 'S', 0);
    EXPECT_TRUE(press('O', 3));
    keys[VK_CONTROL] = 0;
    EXPECT_TRUE(SetKeyboardState(keys));
    ASSERT_EQ(user.Boxes().size(), 3u);
    EXPECT_EQ(user.Boxes()[0].title, "保存配置到文件");
    EXPECT_EQ(user.Boxes()[1].title, "从文件载入配置");
    EXPECT_EQ(user.Boxes()[2].title, "从文件载入配置");
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// Shift+F10 and the Menu key open the window menu at a control that has the
// focus, as a right click does. A timer that runs inside the menu's own loop
// sees it open and closes it.
bool g_menuSeen = false;
bool g_timerRan = false;

void CALLBACK LookForMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    const HWND menu = FindWindowW(L"#32768", nullptr);  // the popup menu's class
    g_menuSeen = menu != nullptr && IsWindowVisible(menu);
    g_timerRan = true;
    EndMenu();
}

TEST_F(MainWindowTest, ShiftF10AndTheMenuKeyOpenTheWindowMenu) {
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    struct Case {
        UINT message;
        WPARAM key;
        bool shift;
    };
    for (const Case c : {Case{WM_SYSKEYDOWN, VK_F10, true}, Case{WM_KEYDOWN, VK_APPS, false}}) {
        SCOPED_TRACE(c.key);
        keys[VK_SHIFT] = c.shift ? 0x80 : 0;
        ASSERT_TRUE(SetKeyboardState(keys));
        g_menuSeen = false;
        g_timerRan = false;
        SetFocus(window.Control(IDC_READ));
        // Posted first, the key is taken before the timer's first tick.
        PostMessageW(window.Control(IDC_READ), c.message, c.key, 0);
        ASSERT_NE(SetTimer(nullptr, 0, 1, &LookForMenu), 0u);
        ASSERT_TRUE(PumpUntil(
            kPatience, [] { return g_timerRan; }, window.Hwnd()));
        EXPECT_TRUE(g_menuSeen);
        EXPECT_TRUE(window.IsOpen());
    }
    keys[VK_SHIFT] = 0;
    EXPECT_TRUE(SetKeyboardState(keys));
}

// A screen reader names a list or a field by the label just before it among
// the window's children: that label must be the one on its row, to its left,
// in both languages.
TEST(Win32Accessibility, EachListAndFieldFollowsItsOwnLabel) {
    for (const UiLanguage language : {UiLanguage::kChinese, UiLanguage::kEnglish}) {
        SetUiLanguage(language);
        const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
        Win32DialogWindow window{IDD_MAIN_DIALOG};
        MainDialog dlg{window, *link, [](std::vector<std::string>&) { return false; }};
        ASSERT_TRUE(window.Open(dlg));
        HWND label = nullptr;
        int checked = 0;
        for (HWND child : Children(window.Hwnd())) {
            wchar_t name[16] = {};
            GetClassNameW(child, name, 16);
            const std::wstring kind = name;
            if (_wcsicmp(kind.c_str(), L"Static") == 0) {
                label = child;
                continue;
            }
            const bool named =
                _wcsicmp(kind.c_str(), L"ComboBox") == 0 || _wcsicmp(kind.c_str(), L"Edit") == 0;
            if (!named) {
                continue;
            }
            ++checked;
            SCOPED_TRACE(GetDlgCtrlID(child));
            ASSERT_NE(label, nullptr);
            const RECT at = ClientRectOf(child);
            const RECT by = ClientRectOf(label);
            EXPECT_LE(by.right, at.left) << WindowTextOf(label);
            EXPECT_LT(by.top, at.bottom) << WindowTextOf(label);
            EXPECT_GT(by.bottom, at.top) << WindowTextOf(label);
        }
        EXPECT_EQ(checked, 24);  // the port list, 20 lists and 3 fields
    }
    SetUiLanguage(UiLanguage::kChinese);
}

// Closed without a pick, the refilled list keeps the chosen port while it is
// listed, wherever it now stands; once it has gone, no port is chosen.
TEST_F(MainWindowTest, ThePortListRefillsAsItDropsDownAndKeepsTheChosenPortWhileListed) {
    EXPECT_EQ(window.GetCount(IDC_PORT), 2);
    EXPECT_EQ(window.GetLBText(IDC_PORT, 0), "COM3");  // the system's order
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 0);
    const HWND list = window.Control(IDC_PORT);

    ports = {"COM1", "COM7", "COM3"};
    SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);  // the list tells its window first
    EXPECT_EQ(window.GetCount(IDC_PORT), 3);
    SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 2);
    EXPECT_EQ(window.GetItemText(IDC_PORT), "COM3");

    ports = {"COM9", "COM12"};
    SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_EQ(window.GetCount(IDC_PORT), 2);
    EXPECT_EQ(window.GetLBText(IDC_PORT, 1), "COM12");
    SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);
    EXPECT_EQ(window.GetItemText(IDC_PORT), "");
}

// The system's word that a device came or went re-reads the list at once,
// without a drop-down, keeping the chosen port while it is listed; a chosen
// port gone leaves no choice, and Set then says that no port is chosen.
TEST_F(MainWindowTest, DeviceChangesReReadThePortListAndAGoneChoiceLeavesNone) {
    window.SetCurSel(IDC_PORT, 1);  // COM1
    struct Step {
        WPARAM event;
        std::vector<std::string> ports;
        std::vector<std::string> listed;
        int selected;
    };
    const Step steps[] = {
        {DBT_DEVICEARRIVAL, {"COM7", "COM3", "COM1"}, {"COM7", "COM3", "COM1"}, 2},
        // Asking whether a device may go changes nothing yet.
        {DBT_DEVICEQUERYREMOVE, {"COM7", "COM1"}, {"COM7", "COM3", "COM1"}, 2},
        {DBT_DEVICEREMOVECOMPLETE, {"COM7", "COM1"}, {"COM7", "COM1"}, 1},
        {DBT_DEVNODES_CHANGED, {"COM1", "COM8"}, {"COM1", "COM8"}, 0},
        {DBT_DEVICEREMOVECOMPLETE, {"COM8"}, {"COM8"}, -1},
        // Back again, it is listed but not chosen anew.
        {DBT_DEVICEARRIVAL, {"COM1", "COM8"}, {"COM1", "COM8"}, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << "event " << step.event << ", " << step.ports.size() << " ports");
        ports = step.ports;
        DEV_BROADCAST_PORT_W port{};
        port.dbcp_size = sizeof port;
        port.dbcp_devicetype = DBT_DEVTYP_PORT;
        const LPARAM about =
            step.event == DBT_DEVNODES_CHANGED ? 0 : reinterpret_cast<LPARAM>(&port);
        EXPECT_EQ(SendMessageW(window.Hwnd(), WM_DEVICECHANGE, step.event, about), TRUE);
        std::vector<std::string> listed;
        for (int i = 0; i < window.GetCount(IDC_PORT); ++i) {
            listed.push_back(window.GetLBText(IDC_PORT, i));
        }
        EXPECT_EQ(listed, step.listed);
        EXPECT_EQ(window.GetCurSel(IDC_PORT), step.selected);
    }
    EXPECT_EQ(window.GetItemText(IDC_PORT), "");

    BoxUser user;
    SendMessageW(window.Control(IDC_SET), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil(
        kPatience, [&] { return user.Boxes().size() == 1 && window.IsWindowEnabled(IDC_SET); },
        window.Hwnd()));
    EXPECT_EQ(user.Boxes()[0].text,
              "串口打开失败，请重试\n未选择串口：请在列表中选择与设备集线口相连的串口");
    EXPECT_FALSE(link->IsOpen());
}

// The pixels the window draws for an item of the port list, closed or as a
// row of the open list: how far from the left its text reaches.
int InkWidth(HWND dialog, HWND list, int item, UINT state, int width, int height) {
    const HDC screen = GetDC(list);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(dc, bitmap);
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_COMBOBOX;
    draw.CtlID = static_cast<UINT>(GetDlgCtrlID(list));
    draw.itemID = static_cast<UINT>(item);
    draw.itemAction = ODA_DRAWENTIRE;
    draw.itemState = state;
    draw.hwndItem = list;
    draw.hDC = dc;
    draw.rcItem = {0, 0, width, height};
    SendMessageW(dialog, WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    int reach = 0;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            if (GetPixel(dc, x, y) != background) {
                reach = x + 1;
                break;
            }
        }
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(list, screen);
    return reach;
}

int TextWidth(HWND list, const std::string& text) {
    const HDC dc = GetDC(list);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    const std::wstring wide = Utf16(text);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return size.cx;
}

// Closed, the list shows the chosen port's short name; open, each row adds
// the name Device Manager shows and the adapter's serial number, and the
// open list is wide enough for the longest row.
TEST_F(MainWindowTest, ThePortListShowsThePortClosedAndTheAdapterInItsRows) {
    dlg.DescribePortsWith([](const std::string& path) {
        PortDetails details;
        details.path = path;
        if (path == "COM3") {
            details.name = "USB Serial Port (COM3)";
            details.serial = "A50285BI";
        } else {
            details.name = "Communications Port (" + path + ")";
        }
        return details;
    });
    SendMessageW(window.Hwnd(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    const HWND list = window.Control(IDC_PORT);
    const LONG style = GetWindowLongW(list, GWL_STYLE);
    EXPECT_EQ(style & (CBS_OWNERDRAWFIXED | CBS_HASSTRINGS), CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
    ASSERT_EQ(window.GetCurSel(IDC_PORT), 0);
    EXPECT_EQ(window.GetItemText(IDC_PORT), "COM3");  // what Set and Read open
    EXPECT_EQ(window.GetLBText(IDC_PORT, 1), "COM1");

    // As high as the lists the system draws itself.
    const RECT own = ClientRectOf(list);
    const RECT other = ClientRectOf(window.Control(IDC_HUB_BAUD));
    EXPECT_EQ(own.bottom - own.top, other.bottom - other.top);

    const std::string row = "COM3  USB Serial Port \xC2\xB7 A50285BI";
    const int rowWidth = TextWidth(list, row);
    EXPECT_GE(SendMessageW(list, CB_GETDROPPEDWIDTH, 0, 0), rowWidth);

    const int closed = InkWidth(window.Hwnd(), list, 0, ODS_COMBOBOXEDIT, own.right - own.left, 20);
    EXPECT_GT(closed, 0);
    EXPECT_LE(closed, 2 + TextWidth(list, "COM3") + 1);
    EXPECT_GE(closed, 2 + TextWidth(list, "COM"));
    const int drawnRow = InkWidth(window.Hwnd(), list, 0, 0, rowWidth + 20, 20);
    EXPECT_LE(drawnRow, 2 + rowWidth + 1);
    EXPECT_GE(drawnRow, 2 + TextWidth(list, "COM3  USB Serial Port \xC2\xB7 A50285B"));
}

// The profile items of the system menu are greyed from the press of Read to
// the exchange's ending, its notice included, as the buttons are; About is
// not. Here the ending is the open failure of a list without a choice.
TEST_F(MainWindowTest, TheProfileItemsAreGreyedWhileAnExchangeRuns) {
    const HMENU menu = GetSystemMenu(window.Hwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    auto greyed = [menu](unsigned id) {
        return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0;
    };
    EXPECT_FALSE(greyed(IDM_SAVEPROFILE));
    EXPECT_FALSE(greyed(IDM_LOADPROFILE));
    window.SetCurSel(IDC_PORT, -1);
    BoxUser user;
    bool greyedAtTheNotice = false;
    user.onShown = [&](HWND) {
        greyedAtTheNotice = greyed(IDM_SAVEPROFILE) && greyed(IDM_LOADPROFILE);
    };

    SendMessageW(window.Control(IDC_READ), BM_CLICK, 0, 0);
    EXPECT_TRUE(greyed(IDM_SAVEPROFILE));
    EXPECT_TRUE(greyed(IDM_LOADPROFILE));
    EXPECT_FALSE(greyed(IDM_ABOUTBOX));
    ASSERT_TRUE(PumpUntil(
        kPatience, [&] { return user.Boxes().size() == 1 && window.IsWindowEnabled(IDC_READ); },
        window.Hwnd()));
    EXPECT_EQ(user.Boxes()[0].text.substr(0, user.Boxes()[0].text.find('\n')),
              "串口打开失败，请重试");
    EXPECT_TRUE(greyedAtTheNotice);
    EXPECT_FALSE(greyed(IDM_SAVEPROFILE));
    EXPECT_FALSE(greyed(IDM_LOADPROFILE));
}

TEST_F(MainWindowTest, APositionOutsideAListLeavesItWithoutASelection) {
    // As a record read from a hub may name one: past the end, far past it,
    // or none at all. Each time after a list had a selection.
    const int count = window.GetCount(IDC_HUB_BAUD);
    ASSERT_GT(count, 3);
    for (int position : {count, count + 1, 0xFF, -1, -7}) {
        SCOPED_TRACE(position);
        ASSERT_EQ(window.SetCurSel(IDC_HUB_BAUD, 3), 3);
        EXPECT_EQ(window.SetCurSel(IDC_HUB_BAUD, position), -1);
        EXPECT_EQ(window.GetCurSel(IDC_HUB_BAUD), -1);
        EXPECT_EQ(SendMessageW(window.Control(IDC_HUB_BAUD), CB_GETCURSEL, 0, 0), CB_ERR);
        EXPECT_EQ(window.GetItemText(IDC_HUB_BAUD), "");
    }
    EXPECT_EQ(window.SetCurSel(IDC_HUB_BAUD, count - 1), count - 1);  // the last item still is one
}

TEST(Win32Manifest, TheProgramsManifestGivesTheUtf8CodePageAndCommonControls6) {
    // This test program carries the window program's manifest: narrow texts
    // are UTF-8, and comctl32.dll is the side-by-side common controls 6
    // (visual styles) that the manifest depends on, not the system's.
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    ACTCTX_SECTION_KEYED_DATA redirection{};
    redirection.cbSize = sizeof redirection;
    EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                         L"comctl32.dll", &redirection));
    const HMODULE controls = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(controls, path, MAX_PATH), 0u);
    EXPECT_NE(Utf8(path).find("common-controls_6595b64144ccf1df_6."), std::string::npos)
        << Utf8(path);
    FreeLibrary(controls);
}

TEST_F(MainWindowTest, TheMultiMasterBoxEnablesTheSlaveTimeoutAndFieldsTakeOnlyDigits) {
    EXPECT_FALSE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));
    SendMessageW(window.Control(IDC_MULTI_MASTER), BM_CLICK, 0, 0);
    EXPECT_EQ(window.GetCheck(IDC_MULTI_MASTER), 1);
    EXPECT_TRUE(window.IsWindowEnabled(IDC_SLAVE_TIMEOUT));

    const HWND field = window.Control(IDC_FORWARD_INTERVAL);
    SetWindowTextW(field, L"");
    for (wchar_t typed : {L'4', L'x', L'2', L'-'}) {
        SendMessageW(field, WM_CHAR, typed, 0);
    }
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "42");
    EXPECT_EQ(window.GetDlgItemInt(IDC_FORWARD_INTERVAL), 42);
    // The system's own bound on what a user may type or paste into a field.
    const LRESULT limit = SendMessageW(field, EM_GETLIMITTEXT, 0, 0);
    EXPECT_GT(limit, 0);
    EXPECT_LE(limit, 32767);
}

TEST_F(MainWindowTest, EscEndsTheWindowWithCancelAndEnterInAFieldWithOk) {
    struct Case {
        int control;
        WPARAM key;
        int code;
    };
    const Case cases[] = {{IDC_FRAME_TIMEOUT, VK_ESCAPE, IDCANCEL},
                          {IDC_FRAME_TIMEOUT, VK_RETURN, IDOK}};
    for (const Case& c : cases) {
        Win32DialogWindow other{IDD_MAIN_DIALOG};
        MainDialog otherDlg{other, *link, [](std::vector<std::string>&) { return false; }};
        ASSERT_TRUE(other.Open(otherDlg));
        // As the keyboard delivers it: to the control, through the dialog manager.
        PostMessageW(other.Control(c.control), WM_KEYDOWN, c.key, 0);
        ASSERT_TRUE(PumpUntil(
            kPatience, [&] { return !other.IsOpen(); }, other.Hwnd()));
        EXPECT_EQ(other.EndCode(), c.code);
    }
}

// A sink that records the ticks and received bytes that reach it.
struct RecordingSink : WindowEventSink {
    bool OnInitDialog() override { return true; }
    void OnTimer(uintptr_t timerId) override {
        ticks.push_back({static_cast<int>(timerId), Clock::now()});
    }
    void OnHubBytes(std::span<const uint8_t> bytes) override {
        onWindowThread = GetCurrentThreadId() == windowThread;
        received.assign(bytes.begin(), bytes.end());
        handled = true;
    }
    std::vector<std::pair<int, Clock::time_point>> ticks;
    DWORD windowThread = GetCurrentThreadId();
    bool onWindowThread = false;
    std::string received;
    std::atomic<bool> handled{false};
};

TEST(Win32Toolkit, TimersTickOnTheWindowThreadAndStopForGood) {
    Win32DialogWindow window{IDD_ABOUTBOX};
    RecordingSink sink;
    ASSERT_TRUE(window.Open(sink));
    window.SetTimer(1000, 200);
    ASSERT_TRUE(PumpUntil(kPatience, [&] { return sink.ticks.size() >= 6; }));
    window.KillTimer(1000);
    const size_t stopped = sink.ticks.size();
    PumpUntil(milliseconds(450), [] { return false; });
    EXPECT_EQ(sink.ticks.size(), stopped);
    double sum = 0;
    for (size_t i = 1; i < stopped; ++i) {
        EXPECT_EQ(sink.ticks[i].first, 1000);
        sum += std::chrono::duration<double, std::milli>(sink.ticks[i].second -
                                                         sink.ticks[i - 1].second)
                   .count();
    }
    std::printf("SetTimer 200 ms: mean period %.1f ms over %zu ticks\n", sum / (stopped - 1),
                stopped - 1);
}

TEST(Win32Toolkit, ASendFromAnotherThreadRunsOnTheWindowThreadAndReturnsAtOnceOnceItHasGone) {
    auto window = std::make_unique<Win32DialogWindow>(IDD_ABOUTBOX);
    RecordingSink sink;
    ASSERT_TRUE(window->Open(sink));
    const WindowHandle handle = window->GetSafeHwnd();
    std::atomic<intptr_t> result{-1};
    std::atomic<bool> done{false};
    std::atomic<bool> handledBeforeReturn{false};
    // Bytes as the link's reader hands them over.
    RxBlock block{};
    block.length = 4;
    std::memcpy(block.data, "ping", 4);
    std::thread sender([&] {
        result = handle->Send(WM_HUB_RX, 1, reinterpret_cast<intptr_t>(&block));
        handledBeforeReturn = sink.handled.load();
        done = true;
    });
    ASSERT_TRUE(PumpUntil(kPatience, [&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(handledBeforeReturn);
    EXPECT_EQ(sink.received, "ping");
    EXPECT_TRUE(sink.onWindowThread);

    window.reset();
    sink.handled = false;
    const Clock::time_point start = Clock::now();
    std::thread late(
        [&] { result = handle->Send(WM_HUB_RX, 1, reinterpret_cast<intptr_t>(&block)); });
    late.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(sink.handled);
    EXPECT_LT(Clock::now() - start, milliseconds(500));
}

TEST(Win32Toolkit, MessageBoxesShowTheirChineseTextsAndReturnTheAnswer) {
    Win32DialogWindow window{IDD_ABOUTBOX};
    AboutDialog about;
    ASSERT_TRUE(window.Open(about));
    BoxUser user(milliseconds(20), IDNO);
    EXPECT_EQ(window.ShowMessageBox("是否重启设备？", "询问", MB_YESNO), IDNO);
    user.SetAnswer(IDYES);
    EXPECT_EQ(window.ShowMessageBox("是否重启设备？", "询问", MB_YESNO), IDYES);
    EXPECT_EQ(window.ShowMessageBox("读取配置信息成功", "提示", MB_OK), IDOK);
    ASSERT_EQ(user.Boxes().size(), 3u);
    EXPECT_EQ(user.Boxes()[0].text, "是否重启设备？");
    EXPECT_EQ(user.Boxes()[0].title, "询问");
    EXPECT_TRUE(user.Boxes()[0].question);
    EXPECT_EQ(user.Boxes()[2].text, "读取配置信息成功");
    EXPECT_FALSE(user.Boxes()[2].question);
}

}  // namespace
}  // namespace marovel::test
