// The Windows programs as files and as a user starts them: marovel.exe and
// marovel-cli.exe each carry their own version record, their manifest and
// the icon with its 15 images; marovel.exe opens its window and registers
// with the restart manager (no restriction flags, no command line).
//
// The programs are those of this build, or those that MAROVEL_WINDOW_EXE and
// MAROVEL_CLI_EXE name (Windows paths; the installer test points them at
// the installed copies). Under Wine, which has no restart manager, the
// registration shows in Wine's own trace of the call: tests/win32/
// with_wine_log.sh names the trace's file in MAROVEL_WINE_LOG.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/unique_handle_win32.h"
#include "res/version.h"
#include "res/wide_text_win32.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

constexpr milliseconds kPatience{20000};

std::wstring ProgramPath(const char* variable, const char* built) {
    if (const char* named = std::getenv(variable); named != nullptr && *named != '\0') {
        return Utf16(named);
    }
    return WinePath(built);
}

std::wstring WindowProgram() {
    return ProgramPath("MAROVEL_WINDOW_EXE", MAROVEL_WINDOW_EXE);
}

std::wstring CliProgram() {
    return ProgramPath("MAROVEL_CLI_EXE", MAROVEL_CLI_EXE);
}

// --- The files -----------------------------------------------------------

struct ProgramFile {
    const char* what;
    std::wstring (*path)();
    const char* description;
    const char* fileName;
    bool window;  // DPI awareness and common controls in its manifest
};

const ProgramFile kPrograms[] = {
    {"window", &WindowProgram, "Marovel", "marovel.exe", true},
    {"cli", &CliProgram, "Marovel command line", "marovel-cli.exe", false},
};

class ProgramFileTest : public ::testing::TestWithParam<ProgramFile> {
protected:
    void SetUp() override {
        m_path = GetParam().path();
        // As data: nothing of it runs.
        m_module = LoadLibraryExW(m_path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << Utf8(m_path) << ": error " << GetLastError();
    }
    void TearDown() override {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }

    std::string Resource(const wchar_t* type, int id) const {
        const HRSRC found = FindResourceW(m_module, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        const HGLOBAL loaded = LoadResource(m_module, found);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        return bytes == nullptr
                   ? std::string()
                   : std::string(static_cast<const char*>(bytes), SizeofResource(m_module, found));
    }

    std::wstring m_path;
    HMODULE m_module = nullptr;
};

std::string VersionString(const std::vector<char>& info, const char* name) {
    const std::wstring query = L"\\StringFileInfo\\080404b0\\" + Utf16(name);
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
        return "(none)";
    }
    return Utf8(std::wstring(value, length > 0 ? length - 1 : 0));
}

TEST_P(ProgramFileTest, ItsVersionRecordNamesItAndTheProjectsVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(m_path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version record";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(m_path.c_str(), 0, size, info.data()));

    EXPECT_EQ(VersionString(info, "FileDescription"), GetParam().description);
    EXPECT_EQ(VersionString(info, "OriginalFilename"), GetParam().fileName);
    EXPECT_EQ(VersionString(info, "ProductName"), "Marovel");
    EXPECT_EQ(VersionString(info, "FileVersion"), kVersion);
    EXPECT_EQ(VersionString(info, "ProductVersion"), kVersion);

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    int parts[4] = {};
    ASSERT_EQ(std::sscanf(kVersion, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]), 4);
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(parts[1], parts[0])));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(parts[3], parts[2])));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    // Chinese (Simplified), Unicode.
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 1200);
}

TEST_P(ProgramFileTest, ItsManifestCarriesTheProjectsVersionAndWhatTheProgramNeeds) {
    const std::string manifest = Resource(RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty());
    auto has = [&](const std::string& part) { return manifest.find(part) != std::string::npos; };
    EXPECT_TRUE(has(std::string("version=\"") + kVersion + "\"")) << manifest;
    EXPECT_TRUE(has("level=\"asInvoker\""));
    EXPECT_TRUE(has("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"));  // 10, 11
    EXPECT_TRUE(has(">UTF-8</activeCodePage>"));
    const bool window = GetParam().window;
    EXPECT_EQ(has(">PerMonitorV2, PerMonitor</dpiAwareness>"), window);
    EXPECT_EQ(has(">true/pm</dpiAware>"), window);
    EXPECT_EQ(has("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), window);
}

#pragma pack(push, 2)
struct IconDirectoryEntry {  // GRPICONDIRENTRY
    BYTE width;              // 0 for 256
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitsPerPixel;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_P(ProgramFileTest, ItsIconHoldsFiveSizesEachAtFourEightAnd32BitsPerPixel) {
    const std::string group = Resource(RT_GROUP_ICON, 128);
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(group.size(), 6 + count * sizeof(IconDirectoryEntry));

    std::set<std::pair<int, int>> images;
    for (WORD i = 0; i < count; ++i) {
        IconDirectoryEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        const int size = entry.width == 0 ? 256 : entry.width;
        SCOPED_TRACE(testing::Message() << size << " px, " << entry.bitsPerPixel << " bpp");
        EXPECT_TRUE(images.insert({size, entry.bitsPerPixel}).second) << "twice";
        // The image itself: its size, depth, and that the system makes an
        // icon of it at that size.
        const std::string image = Resource(RT_ICON, entry.id);
        ASSERT_EQ(image.size(), entry.bytes);
        if (image.compare(0, 4, "\x89PNG") != 0) {
            BITMAPINFOHEADER header;
            ASSERT_GE(image.size(), sizeof header);
            std::memcpy(&header, image.data(), sizeof header);
            EXPECT_EQ(header.biWidth, size);
            EXPECT_EQ(header.biHeight, 2 * size);  // the colours, then the mask
            EXPECT_EQ(header.biBitCount, entry.bitsPerPixel);
        } else {
            EXPECT_EQ(entry.bitsPerPixel, 32);
        }
        const HICON icon = CreateIconFromResourceEx(
            reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
            static_cast<DWORD>(image.size()), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    std::set<std::pair<int, int>> expected;
    for (int size : {16, 24, 32, 48, 256}) {
        for (int depth : {4, 8, 32}) {
            expected.insert({size, depth});
        }
    }
    EXPECT_EQ(images, expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFileTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.what); });

// --- The window program running ------------------------------------------

struct FoundWindow {
    DWORD process;
    HWND window = nullptr;
};

HWND TopLevelWindowOf(DWORD process) {
    FoundWindow found{process};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* found = reinterpret_cast<FoundWindow*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == found->process && IsWindowVisible(window) &&
                GetWindow(window, GW_OWNER) == nullptr) {
                found->window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

std::string ReadWhole(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(WindowProgram, OpensItsWindowAndRegistersForRestartWithoutFlagsOrCommandLine) {
    const char* log = std::getenv("MAROVEL_WINE_LOG");
    const std::string logBefore = log != nullptr ? ReadWhole(WinePath(log)) : std::string();

    std::wstring commandLine = L"\"" + WindowProgram() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started))
        << Utf8(commandLine) << ": error " << GetLastError();
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);

    // Idle: the window is up and waits for the user.
    ASSERT_EQ(WaitForInputIdle(process.Get(), static_cast<DWORD>(kPatience.count())), 0u);
    const HWND window = TopLevelWindowOf(started.dwProcessId);
    ASSERT_NE(window, nullptr) << "no window";
    EXPECT_EQ(WindowTextOf(window), "Quorbel V1.04");

    // The registration is made before the window opens.
    using RestartSettings = HRESULT(WINAPI*)(HANDLE, PWSTR, PDWORD, PDWORD);
    const auto restartSettings = reinterpret_cast<RestartSettings>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetApplicationRestartSettings")));
    ASSERT_NE(restartSettings, nullptr);
    wchar_t commandLineSeen[RESTART_MAX_CMD_LINE] = L"?";
    DWORD size = RESTART_MAX_CMD_LINE;
    DWORD flags = 0xFFFF;
    const HRESULT asked = restartSettings(process.Get(), commandLineSeen, &size, &flags);
    if (asked != E_NOTIMPL) {
        EXPECT_EQ(asked, S_OK);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(std::wstring(commandLineSeen), L"");
    } else {
        // Wine: its trace of the call, with the command line and the flags.
        ASSERT_NE(log, nullptr) << "MAROVEL_WINE_LOG is not set (tests/win32/with_wine_log.sh)";
        const std::string calls = ReadWhole(WinePath(log)).substr(logBefore.size());
        EXPECT_EQ(Count(calls, ":RegisterApplicationRestart "), 1u) << calls;
        EXPECT_EQ(Count(calls, ":RegisterApplicationRestart (L\"\",0)"), 1u) << calls;
    }

    // Closed as a user closes it: the program ends.
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.Get(), static_cast<DWORD>(kPatience.count())),
              WAIT_OBJECT_0)
        << "the program did not end";
    DWORD exitCode = 1;
    GetExitCodeProcess(process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
}

// A visible window of the process: its main window (no owner) or a box
// over it (owned).
HWND VisibleWindowOf(DWORD process, bool owned) {
    struct Search {
        DWORD process;
        bool owned;
        HWND window = nullptr;
    } search{process, owned};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && IsWindowVisible(window) &&
                (GetWindow(window, GW_OWNER) != nullptr) == s->owned) {
                s->window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.window;
}

std::string ControlTextOf(HWND window, int id) {
    wchar_t text[256] = {};
    GetDlgItemTextW(window, id, text, 256);
    return Utf8(text);
}

// A profile given as the program's argument ("Open with", a file dropped on
// the program), under a quoted name with spaces and Chinese, fills the form
// as the window opens; a bad one gets the load item's box and leaves the
// factory values. --lang chooses the window's language over Wine's own
// (English).
TEST(WindowProgram, OpensWithTheProfileItIsGivenInTheForm) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    struct Case {
        std::wstring name;
        std::string contents;
        const wchar_t* options;
        const char* interval;  // in the form once the window is up
        const char* box;       // the box's title, nullptr for none
        const char* setText;
    };
    const Case cases[] = {
        {L"集线器 配置 " + std::to_wstring(GetCurrentProcessId()) + L".json",
         R"({"format": "marovel-profile", "version": 1, "forward_interval_ms": 321})",
         L"--lang zh ", "321", nullptr, "设置"},
        {L"bad " + std::to_wstring(GetCurrentProcessId()) + L".json",
         R"({"format": "marovel-profile", "version": 1, "multi_master": 1})", L"--lang en ", "10",
         "Notice", "&Set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const std::wstring path = std::wstring(temp) + c.name;
        {
            std::ofstream out(path.c_str(), std::ios::binary);
            out << c.contents;
        }
        std::wstring commandLine =
            L"\"" + WindowProgram() + L"\" " + c.options + L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &started))
            << Utf8(commandLine) << ": error " << GetLastError();
        const UniqueHandle process(started.hProcess);
        const UniqueHandle thread(started.hThread);
        // Idle: waiting for the user, at the window or at the box over it.
        ASSERT_EQ(WaitForInputIdle(process.Get(), static_cast<DWORD>(kPatience.count())), 0u);
        HWND window = nullptr;
        if (c.box != nullptr) {
            const HWND box = VisibleWindowOf(started.dwProcessId, true);
            ASSERT_NE(box, nullptr) << "no box";
            EXPECT_EQ(WindowTextOf(box), c.box);
            window = GetWindow(box, GW_OWNER);  // the window, still opening
            EXPECT_EQ(ControlTextOf(window, 1021), c.interval);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        } else {
            window = VisibleWindowOf(started.dwProcessId, false);
        }
        ASSERT_NE(window, nullptr) << "no window";
        EXPECT_EQ(ControlTextOf(window, 1021), c.interval);  // the forwarding interval
        EXPECT_EQ(ControlTextOf(window, 1023), c.setText);   // Set
        PostMessageW(window, WM_CLOSE, 0, 0);
        ASSERT_EQ(WaitForSingleObject(process.Get(), static_cast<DWORD>(kPatience.count())),
                  WAIT_OBJECT_0);
        EXPECT_TRUE(DeleteFileW(path.c_str()));
    }
}

}  // namespace
}  // namespace marovel::test
