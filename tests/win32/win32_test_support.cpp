/*
 * Gives the Windows tests a thread-bound message pump, a window that collects serial blocks, a
 * client for the device host and an automatic answerer of boxes. Window messages, hooks and timers
 * all run on the test's own thread, so their records need no lock, but nothing advances unless
 * that thread pumps or a box runs its own loop. Static callbacks find their object through the
 * window's user data or, for boxes, through globals. Device requests go the other way, as blocking
 * text lines over a loopback socket, each answered before the next is sent.
 */
#include "win32_test_support.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "res/wide_text_win32.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_rx_sink.h"

namespace marovel::test {
namespace {

constexpr const wchar_t* kRxWindowClass = L"MarovelTestRxWindow";

// Rounds up, so 0.4 ms left gives a wait of 1 ms rather than a premature 0; at or past the
// deadline the result is 0, which callers take as time out.
DWORD MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

}  // namespace

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The predicate is checked after the queue has been drained, then again after each wake. A flag
// set by another thread wakes nothing by itself: it is noticed at the next message or at the
// deadline.
bool PumpUntil(milliseconds timeout, const std::function<bool()>& pred, HWND dialog) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A message handled earlier may have destroyed the dialog, hence the IsWindow test on
            // each round. What the dialog manager takes must not be dispatched a second time.
            if (dialog != nullptr && IsWindow(dialog) && IsDialogMessageW(dialog, &message)) {
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (pred()) {
            return true;
        }
        const DWORD left = MillisecondsLeft(deadline);
        if (left == 0) {
            return pred();
        }
        // MWMO_INPUTAVAILABLE makes the wait return for input already in the queue, even if an
        // earlier call has seen it; without it such input could sleep until the deadline.
        MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

bool WaitForSentMessage(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // The high word tells what is in the queue now; the low word would tell only what was added
    // since the last look.
    while ((HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) == 0) {
        const DWORD left = MillisecondsLeft(deadline);
        if (left == 0) {
            return false;
        }
        // Returns when a sent message waits; it does not handle it.
        MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    }
    return true;
}

// --- RxWindow ---------------------------------------------------------------

RxWindow::RxWindow() : m_channel(std::make_shared<Win32WindowChannel>()) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &RxWindow::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kRxWindowClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when already registered
    // The last argument carries this object to WM_NCCREATE, where WindowProc stores it.
    // HWND_MESSAGE makes a message-only window, which is never shown.
    m_hwnd = CreateWindowExW(0, kRxWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), this);
    EXPECT_NE(m_hwnd, nullptr);
    m_channel->Attach(m_hwnd);
}

RxWindow::~RxWindow() {
    Destroy();
}

// Detaching comes first, so that the channel no longer names the window when it is destroyed. A
// second call, such as the destructor's after a test's own, finds m_hwnd null and destroys
// nothing. DestroyWindow works only on the thread that made the window.
void RxWindow::Destroy() {
    m_channel->Detach();
    if (m_hwnd != nullptr) {
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
}

RxSinkHandle RxWindow::Handle() const {
    return WindowRxSink(m_channel);
}

size_t RxWindow::HandlePending() {
    const size_t before = m_blocks.size();
    // Looking at the queue runs the messages that other threads have sent
    // and wait for, and takes nothing posted.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    return m_blocks.size() - before;
}

LRESULT CALLBACK RxWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null for messages that come before WM_NCCREATE; those go to DefWindowProcW.
    auto* self = reinterpret_cast<RxWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_HUB_RX) {
        EXPECT_EQ(wParam, 1u);
        const auto* block = reinterpret_cast<const RxBlock*>(lParam);
        EXPECT_GE(block->length, 1u);
        EXPECT_LE(block->length, kRxBlockCapacity);
        // The byte just after the data is recorded too, so the index is capped: a block with a
        // length over the capacity fails the check above but is still read no further than
        // data[kRxBlockCapacity].
        const uint32_t length = std::min(block->length, kRxBlockCapacity);
        self->m_blocks.push_back(
            {std::string(reinterpret_cast<const char*>(block->data), length), block->data[length]});
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// --- DeviceControl -----------------------------------------------------------

DeviceControl::DeviceControl() {
    const char* port = std::getenv("MAROVEL_DEVICE_CONTROL");
    if (port == nullptr) {
        return;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    if (s == INVALID_SOCKET ||
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s != INVALID_SOCKET) {
            closesocket(s);
        }
        return;
    }
    m_socket = static_cast<uintptr_t>(s);
}

DeviceControl::~DeviceControl() {
    if (Connected()) {
        closesocket(static_cast<SOCKET>(m_socket));
    }
    WSACleanup();
}

// One line out, one line back. Reading a byte at a time stops exactly at the newline, which is
// dropped. A closed connection ends the answer early, so a caller that expects "ok" sees a
// mismatch.
std::string DeviceControl::Ask(const std::string& request) {
    if (!Connected()) {
        ADD_FAILURE() << "no device: run under marovel-device-host";
        return {};
    }
    const SOCKET s = static_cast<SOCKET>(m_socket);
    const std::string line = request + "\n";
    EXPECT_EQ(send(s, line.data(), static_cast<int>(line.size()), 0),
              static_cast<int>(line.size()));
    std::string answer;
    char c;
    while (recv(s, &c, 1, 0) == 1 && c != '\n') {
        answer += c;
    }
    return answer;
}

void DeviceControl::Bytes(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Hex keeps a newline in the data from ending the request: byte 0x0A goes out as "0a". The
    // unsigned type matters, since a negative char shifted right would index before kDigits.
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    EXPECT_EQ(Ask("hex " + hex), "ok");
}

uint32_t DeviceControl::Queued() {
    // The leading "0" turns an empty answer into 0 where stoul would throw; "12" becomes "012",
    // still 12 in base ten.
    return static_cast<uint32_t>(std::stoul("0" + Ask("queued")));
}

bool DeviceControl::WaitQueued(uint32_t count, milliseconds timeout) {
    // The kernel moves bytes from master to slave in chunks behind the
    // write; the host waits for them.
    return Ask("waitqueued " + std::to_string(count) + " " + std::to_string(timeout.count())) ==
           "ok";
}

std::string DeviceControl::Receive(size_t count, milliseconds timeout) {
    const std::string hex =
        Ask("recv " + std::to_string(count) + " " + std::to_string(timeout.count()));
    std::string bytes;
    // Takes two digits at a time, so "70696e67" gives "ping". Writing i + 1 < size rather than i <
    // size - 1 keeps an empty answer from wrapping round.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string DeviceControl::LineSettings() {
    return Ask("line");
}

void DeviceControl::Unplug() {
    EXPECT_EQ(Ask("unplug"), "ok");
}

void DeviceControl::Replug() {
    EXPECT_EQ(Ask("replug"), "ok");
}

void DeviceControl::RemovePort() {
    EXPECT_EQ(Ask("remove"), "ok");
}

// --- BoxUser -------------------------------------------------------------------

namespace {

// Hook and timer callbacks carry no user pointer, so they reach the object through this; only one
// BoxUser may live at a time.
BoxUser* g_boxUser = nullptr;
std::map<UINT_PTR, std::pair<HWND, int>> g_presses;  // thread timer -> box, button

}  // namespace

// Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
std::wstring WinePath(const std::string& unixPath) {
    std::wstring path = L"Z:" + Utf16(unixPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::string WindowTextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One place more than the length, for the terminator; the text is then cut to what was really
    // copied, as the reported length may be larger.
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return Utf8(text);
}

BoxUser::BoxUser(milliseconds delay, int answer) : m_delay(delay), m_answer(answer) {
    g_boxUser = this;
    m_hook = SetWindowsHookExW(WH_CBT, &BoxUser::Hook, nullptr, GetCurrentThreadId());
    EXPECT_NE(m_hook, nullptr);
}

BoxUser::~BoxUser() {
    if (m_hook != nullptr) {
        UnhookWindowsHookEx(m_hook);
    }
    // A press still waiting must not outlive its user, or it could answer a box shown later.
    for (const auto& [timer, press] : g_presses) {
        KillTimer(nullptr, timer);
    }
    g_presses.clear();
    g_boxUser = nullptr;
}

LRESULT CALLBACK BoxUser::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && g_boxUser != nullptr) {
        // A box is shown the moment it is made; making it ready to show
        // takes Wine a few tens of milliseconds more.
        g_boxUser->m_created[reinterpret_cast<HWND>(wParam)] = Clock::now();
    }
    if (code == HCBT_ACTIVATE && g_boxUser != nullptr) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        // A box or a dialog of the program's is owned by the window it
        // belongs to; the program's main windows are not.
        const bool box =
            std::wstring_view(className) == L"#32770" && GetWindow(window, GW_OWNER) != nullptr;
        // The insert succeeds only at the first activation, so one box gets one record and one
        // press.
        if (box && g_boxUser->m_seen.insert(window).second) {
            const HWND text = GetDlgItem(window, 0xFFFF);
            const bool question = GetDlgItem(window, IDYES) != nullptr;
            const auto created = g_boxUser->m_created.find(window);
            g_boxUser->m_boxes.push_back(
                {text != nullptr ? WindowTextOf(text) : std::string(), WindowTextOf(window),
                 question, created != g_boxUser->m_created.end() ? created->second : Clock::now()});
            // Runs before the timer is set, so a test can fill in a file name before the button is
            // pressed.
            if (g_boxUser->onShown) {
                g_boxUser->onShown(window);
            }
            // The answer is fixed now, not when the timer fires: with IDNO set, a yes/no box gets
            // IDNO, while a box without a Yes button gets IDOK.
            const int button = question ? g_boxUser->m_answer : IDOK;
            // With no window the system picks the timer's id, hence the map. The box's own modal
            // loop dispatches the tick, so it cannot come before the entry below is stored.
            const UINT_PTR timer = SetTimer(
                nullptr, 0, static_cast<UINT>(g_boxUser->m_delay.count()), &BoxUser::Press);
            g_presses[timer] = {window, button};
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK BoxUser::Press(HWND, UINT, UINT_PTR timer, DWORD) {
    // Windows timers repeat until killed, and each box is to be pressed once.
    KillTimer(nullptr, timer);
    const auto found = g_presses.find(timer);
    if (found == g_presses.end()) {
        return;
    }
    // A copy, since the erase below ends the map entry.
    const auto [box, button] = found->second;
    g_presses.erase(found);
    // The box may have closed within the delay. Posting lets this callback return before the box
    // acts on the press.
    if (IsWindow(box)) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    }
}

}  // namespace marovel::test
