// What the Windows tests share: whether they run under Wine, a thread's
// message loop run until a condition holds, a receiving window for the
// serial link (the link tests' LinkWindow), the device behind COM1
// (marovel-device-host, on the Linux side), and a user who reads and answers
// every box the program shows.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/serial_link.h"
#include "link_window.h"
#include "toolkit/win32/dialog_window_win32.h"

namespace marovel::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Wine, not Windows: some port behaviour differs on a pseudo-terminal.
bool UnderWine();

// Runs this thread's messages (through IsDialogMessageW for dialog, when
// given) until pred() holds or timeout passes. Returns pred().
bool PumpUntil(milliseconds timeout, const std::function<bool()>& pred, HWND dialog = nullptr);

// Waits, without handling it, until another thread has sent this thread a
// message that waits for it. Returns whether one waits.
bool WaitForSentMessage(milliseconds timeout);

// A hidden native window that records every WM_HUB_RX block it is sent, as
// the main window receives them: through SendMessageW from the reader.
class RxWindow final : public LinkWindow {
public:
    RxWindow();
    ~RxWindow() override;
    RxWindow(const RxWindow&) = delete;
    RxWindow& operator=(const RxWindow&) = delete;

    RxSinkHandle Handle() const override;
    HWND Hwnd() const { return m_hwnd; }
    const std::vector<ReceivedBlock>& Blocks() const override { return m_blocks; }
    bool Pump(milliseconds timeout, const std::function<bool()>& pred) override {
        return PumpUntil(timeout, pred);
    }
    bool WaitPending(milliseconds timeout) override { return WaitForSentMessage(timeout); }
    size_t HandlePending() override;
    // Later deliveries find no window.
    void Destroy() override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND m_hwnd = nullptr;
    std::shared_ptr<Win32WindowChannel> m_channel;
    std::vector<ReceivedBlock> m_blocks;
};

// The device behind COM1, over the loopback connection that
// marovel-device-host names in MAROVEL_DEVICE_CONTROL.
class DeviceControl {
public:
    DeviceControl();
    ~DeviceControl();
    DeviceControl(const DeviceControl&) = delete;
    DeviceControl& operator=(const DeviceControl&) = delete;

    bool Connected() const { return m_socket != ~uintptr_t{0}; }
    void Bytes(const std::string& bytes);  // the device sends them
    uint32_t Queued();                     // bytes waiting for the port's reader
    bool WaitQueued(uint32_t count, milliseconds timeout);
    std::string Receive(size_t count, milliseconds timeout);
    std::string LineSettings();
    void Unplug();
    void Replug();
    void RemovePort();

private:
    std::string Ask(const std::string& request);
    uintptr_t m_socket = ~uintptr_t{0};
};

// Every box and dialog the thread shows while this lives (a window owned by
// another, as every box and the About box are): recorded when it is first
// activated, and answered after `delay` by pressing the button of
// `answer` (IDYES or IDNO for a question; IDOK otherwise).
class BoxUser {
public:
    struct Shown {
        std::string text;  // a message box's text; empty for a dialog
        std::string title;
        bool question;
        Clock::time_point at;  // when the box was made
    };
    explicit BoxUser(milliseconds delay = milliseconds(50), int answer = IDYES);
    ~BoxUser();
    BoxUser(const BoxUser&) = delete;
    BoxUser& operator=(const BoxUser&) = delete;
    const std::vector<Shown>& Boxes() const { return m_boxes; }
    void SetAnswer(int answer) { m_answer = answer; }
    // Called with the box's window once it has been recorded.
    std::function<void(HWND box)> onShown;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK Press(HWND, UINT, UINT_PTR timer, DWORD);
    HHOOK m_hook = nullptr;
    milliseconds m_delay;
    int m_answer;
    std::vector<Shown> m_boxes;
    std::set<HWND> m_seen;  // a box activated again is not answered twice
    std::map<HWND, Clock::time_point> m_created;
};

std::string WindowTextOf(HWND window);

// A path of the Linux side as Wine shows it: on drive Z:.
std::wstring WinePath(const std::string& unixPath);

}  // namespace marovel::test
