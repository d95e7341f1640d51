// The Win32 serial link: the link contract (link_contract.h) on COM1, which
// Wine shows on a pseudo-terminal whose other end marovel-device-host plays,
// and what only Windows shows: a port whose name has gone, and the system's
// own words for its errors.
//
// Where Wine on a pseudo-terminal differs from Windows (a second exclusive
// open succeeds; an idle WaitCommEvent fails after a few milliseconds), the
// checks that hold only on Windows say so and are skipped under Wine; the
// link must still end every exchange correctly and never spin there.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "link/serial_link.h"
#include "link/system_error.h"
#include "link_contract.h"
#include "res/wide_text_win32.h"
#include "win32_test_support.h"

namespace marovel::test {
namespace {

constexpr const char* kPort = "COM1";
constexpr const wchar_t* kPortPath = L"\\\\.\\COM1";

size_t HandleCount() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

// The device behind COM1, through marovel-device-host.
class Com1Device final : public LinkDevice {
public:
    explicit Com1Device(DeviceControl& control) : m_control(control) {}

    std::string PortName() const override { return kPort; }
    void Send(std::string_view bytes) override { m_control.Bytes(std::string(bytes)); }
    uint32_t Queued() override { return m_control.Queued(); }
    bool WaitQueued(uint32_t count, milliseconds timeout) override {
        return m_control.WaitQueued(count, timeout);
    }
    std::string Receive(size_t count, milliseconds timeout) override {
        return m_control.Receive(count, timeout);
    }
    std::string LineSettings() override { return m_control.LineSettings(); }
    void Unplug() override { m_control.Unplug(); }

private:
    DeviceControl& m_control;
};

class Com1Fixture final : public PortFixture {
public:
    // Each test meets a new device on a new pseudo-terminal, with nothing
    // left over from the one before (bytes unread, a device unplugged).
    Com1Fixture() {
        if (m_control.Connected()) {
            m_control.Replug();
        }
    }

    std::string Problem() override {
        return m_control.Connected() ? "" : "run under marovel-device-host";
    }
    DeviceControl& Control() { return m_control; }
    LinkDevice& Device() override { return m_device; }
    std::unique_ptr<LinkDevice> SecondDevice() override { return nullptr; }
    std::unique_ptr<LinkWindow> NewWindow() override { return std::make_unique<RxWindow>(); }

    std::vector<UnopenablePort> Unopenable() override {
        return {
            {"COM7", LinkFailureStage::kNotFound},   // no such port
            {"COM42", LinkFailureStage::kNotFound},  // through \\.\, as ports from 10 on need
            {"NUL", LinkFailureStage::kNotSerialPort},
        };
    }

    bool AnotherProgramCanOpen() override {
        const HANDLE other = CreateFileW(kPortPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        if (other == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            return false;
        }
        CloseHandle(other);
        return true;
    }

    std::string SecondOpenLetThrough() override {
        return UnderWine() ? "Windows only: Wine lets a second exclusive open of a port through"
                           : "";
    }

    size_t HeldObjects() override { return HandleCount(); }

    double ProcessCpuMs() override {
        FILETIME created, exited, kernel, user;
        EXPECT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
        const auto ticks = [](FILETIME t) {
            return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;  // 100 ns units
    }

    int ThreadsBelowNormal() override {
        int count = 0;
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
                continue;
            }
            const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
            if (thread != nullptr) {
                count += GetThreadPriority(thread) == THREAD_PRIORITY_BELOW_NORMAL ? 1 : 0;
                CloseHandle(thread);
            }
        }
        CloseHandle(snapshot);
        return count;
    }

private:
    DeviceControl m_control;
    Com1Device m_device{m_control};
};

std::unique_ptr<PortFixture> MakeCom1Fixture() {
    return std::make_unique<Com1Fixture>();
}

INSTANTIATE_TEST_SUITE_P(Windows, LinkContract,
                         ::testing::Values(PortFixtureKind{"Com1", &MakeCom1Fixture}),
                         PortFixtureName);

// The port's name itself gone (an adapter pulled out between the listing
// and the open): the open fails and holds nothing, and the port opens again
// once it is back. Windows finds no such port; Wine opens the dangling name
// as some file that is no serial port.
TEST(Win32Link, APortWhoseNameHasGoneFailsTheOpenAndHoldsNothing) {
    Com1Fixture fixture;
    ASSERT_EQ(fixture.Problem(), "");
    RxWindow window;
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    fixture.Control().RemovePort();
    const size_t before = HandleCount();
    EXPECT_FALSE(link->Open(HubLinkSettings(window.Handle()), kPort));
    EXPECT_EQ(HandleCount(), before);
    EXPECT_EQ(link->LastFailure().stage,
              UnderWine() ? LinkFailureStage::kNotSerialPort : LinkFailureStage::kNotFound);
    fixture.Control().Replug();
    EXPECT_TRUE(link->Open(HubLinkSettings(window.Handle()), kPort));
}

bool ValidUtf8(const std::string& text) {
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// A Windows error is worded by the system, in the language it speaks, as
// UTF-8 (the C library's strerror knows errno values only, and reads a
// Windows code as some other error), and stands inside a line of ours
// without the system's line end.
TEST(Win32Link, AWindowsErrorIsWordedByTheSystemInUtf8) {
    struct Case {
        const char* what;
        LANGID language;  // 0: the user's own
    };
    const Case cases[] = {
        {"the user's language", 0},
        {"Chinese (Simplified)", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)},
    };
    const LANGID saved = GetThreadUILanguage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.language != 0) {
            ASSERT_EQ(SetThreadUILanguage(c.language), c.language);
        }
        for (const DWORD code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND}) {
            SCOPED_TRACE(code);
            const std::error_code error = SystemError(static_cast<int>(code));
            const std::string text = error.message();
            EXPECT_FALSE(text.empty());
            EXPECT_TRUE(ValidUtf8(text)) << text;
            EXPECT_NE(text, std::strerror(static_cast<int>(code)));
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
            EXPECT_FALSE(text.ends_with('.')) << text;

            LinkFailure failure;
            failure.stage = LinkFailureStage::kSystem;
            failure.error = error;
            EXPECT_EQ(LinkFailureText(failure, TextLanguage::kEnglish), "system error: " + text);
            EXPECT_EQ(LinkFailureText(failure, TextLanguage::kChinese), "系统错误：" + text);
        }
    }
    SetThreadUILanguage(saved);

    // An open that fails keeps the system's error in the same words.
    RxWindow window;
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    EXPECT_FALSE(link->Open(HubLinkSettings(window.Handle()), "COM7"));
    const std::error_code error = link->LastFailure().error;
    EXPECT_NE(error.value(), 0);
    EXPECT_EQ(error.message(), SystemError(error.value()).message());
}

}  // namespace
}  // namespace marovel::test
