// The serial link on Windows: a COM port opened for overlapped I/O, event
// objects for every wait, and a reader thread.
//
// Principles of operation:
// - Each open link is one LinkState, shared by the Win32SerialLink that
//   opened it and by that link's reader, as on POSIX: a reader that outlives
//   its close only ever sees its own port handle, events, run flag and block.
//   The reader touches the port handle only under the link's port lock and
//   only while it is still open, so it never uses a handle value that a later
//   open has been given.
// - The reader asks how many bytes are queued (ClearCommError) and reads
//   only those, so a read never waits for more; when none are queued it
//   starts an overlapped WaitCommEvent for EV_RXCHAR and blocks until it
//   completes or the close's wake-up is set. Within kRxGatherTime of a short
//   delivery it reads only a full block, as on POSIX.
// - Five manual-reset events per link: the read's, the wait's, the exit
//   signal, the write's, and the wake-up. The wake-up is separate from the
//   wait's event because every overlapped call resets its own event as it
//   starts: the close's signal on the wait's event would be undone by the
//   reader's next wait, which would then block for good. A woken reader
//   cancels its own wait and collects it, so no operation is ever left
//   pending on memory that may be freed.
// - A port whose event wait fails is waited on with a one-byte read from
//   then on (Wine on a pseudo-terminal ends every idle WaitCommEvent with
//   error 995 after a few milliseconds). A wait or status query that fails
//   (the device has gone) makes the reader pause on its wake-up before it
//   looks again, instead of passing again at full speed.
// - A write that the port has not finished after 1000 ms is cancelled, as
//   the POSIX link drops what the port has not taken by then: the caller's
//   buffer and the write's record are free again when Write returns.
// - Port names are opened through the device namespace (\\.\COM10): without
//   that prefix ports numbered 10 and above cannot be opened.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "link/device_path_win32.h"
#include "link/open_failure.h"
#include "link/serial_link.h"
#include "link/unique_handle_win32.h"
#include "res/wide_text_win32.h"

namespace marovel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTextEventFailed = "为重叠读创建事件对象失败";
constexpr DWORD kQueueSize = 4096;
constexpr DWORD kReadIntervalMs = 40;
constexpr DWORD kWriteWaitMs = 1000;
constexpr DWORD kStopWaitMs = 500;
// How long the reader rests after a wait or status query failed, and how
// often it looks at the port when it has no event to wait on.
constexpr DWORD kFailedWaitPauseMs = 20;
// As on POSIX: a delivery this long shows bytes coming faster than a gather
// time could hold, so the next read goes at once.
constexpr uint32_t kLongDelivery = kRxBlockCapacity / 4;

struct LinkState {
    std::mutex portLock;
    UniqueHandle port;
    UniqueHandle readEvent;
    UniqueHandle waitEvent;
    UniqueHandle exitEvent;
    UniqueHandle writeEvent;
    UniqueHandle wakeEvent;
    OVERLAPPED ovRead{};
    OVERLAPPED ovWait{};
    OVERLAPPED ovWrite{};
    std::atomic<bool> run{false};
    RxSinkHandle owner;
    RxBlock block{};
    uint8_t buffer[kRxBlockCapacity]{};
    std::string writeBuffer;      // what a write under way reads from
    bool eventWaitFails = false;  // reader only: wait with a one-byte read instead

    // Window thread. The reader finds the port closed from then on; closing
    // it ends any operation of the reader's still pending on it.
    void ReleasePort() {
        std::lock_guard lock(portLock);
        port.Reset();
    }
};

LinkFailure& Fail(LinkFailure& failure, LinkFailureStage stage, const char* port, DWORD error) {
    failure = LinkFailure{};
    failure.stage = stage;
    failure.error = static_cast<int>(error);
    failure.port = port;
    return failure;
}

// Pauses the reader for ms, or less when the close sets the wake-up.
void RestOnWake(const LinkState& link, DWORD ms) {
    if (link.wakeEvent.Valid()) {
        WaitForSingleObject(link.wakeEvent.Get(), ms);
    } else {
        Sleep(ms);
    }
}

// Clears the port's error state; the bytes waiting in its receive queue, or
// false when the port cannot tell (the device has gone). Under the port lock.
bool QueuedBytes(HANDLE port, uint32_t& queued) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status)) {
        queued = 0;
        return false;
    }
    queued = status.cbInQue;
    return true;
}

// Starts an overlapped operation on the port under the port lock, then
// blocks until it completes or the wake-up is set, in which case it is
// cancelled and collected: nothing is ever left pending. False when the
// operation failed (at once or on completion), or when the port is closed.
template <typename Start>
bool RunUntilWoken(LinkState& link, OVERLAPPED& record, HANDLE event, DWORD& transferred,
                   Start start) {
    HANDLE port = nullptr;
    DWORD error = 0;
    {
        std::lock_guard lock(link.portLock);
        if (!link.port.Valid()) {
            return false;  // released by the close, which cleared the run flag first
        }
        port = link.port.Get();
        record = OVERLAPPED{};
        record.hEvent = event;
        if (start(port, record)) {
            return true;
        }
        error = GetLastError();
    }
    if (error != ERROR_IO_PENDING) {
        return false;
    }
    const HANDLE waits[2] = {event, link.wakeEvent.Get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        std::lock_guard lock(link.portLock);
        if (link.port.Valid()) {
            CancelIoEx(link.port.Get(), &record);
        }
    }
    // With an event in the record only the event is waited on, so the
    // handle value may be one the close has already released.
    return GetOverlappedResult(port, &record, &transferred, TRUE) != FALSE;
}

struct WaitResult {
    bool failed = false;    // the wait failed: the reader rests before it looks again
    uint32_t received = 0;  // a byte the read-based wait took, in the buffer's first place
};

// Waits for a received character or the wake-up. The event wait is the
// system's way; a port whose event wait fails (Wine on a pseudo-terminal
// fails every idle one after a few milliseconds, at a cost of several
// milliseconds of CPU each) is waited on from then on with a read of one
// byte, which with no total timeout returns as that byte arrives.
WaitResult WaitForData(LinkState& link) {
    WaitResult result;
    if (!link.waitEvent.Valid() || !link.readEvent.Valid() || !link.wakeEvent.Valid()) {
        RestOnWake(link, kFailedWaitPauseMs);  // nothing to wait on: look again later
        return result;
    }
    DWORD transferred = 0;
    if (!link.eventWaitFails) {
        DWORD mask = 0;
        const bool waited = RunUntilWoken(link, link.ovWait, link.waitEvent.Get(), transferred,
                                          [&mask](HANDLE port, OVERLAPPED& record) {
                                              return WaitCommEvent(port, &mask, &record) != FALSE;
                                          });
        // A wait ended by the close is no failure of the port.
        link.eventWaitFails = !waited && link.run.load();
        return result;
    }
    const bool read =
        RunUntilWoken(link, link.ovRead, link.readEvent.Get(), transferred,
                      [&link](HANDLE port, OVERLAPPED& record) {
                          return ReadFile(port, link.buffer, 1, nullptr, &record) != FALSE;
                      });
    result.failed = !read;
    result.received = read ? transferred : 0;
    return result;
}

// Reads what the receive queue holds into the buffer after its first `have`
// bytes, up to a block. The bytes are queued already, so the read completes
// at once. Returns the count read.
uint32_t ReadQueued(LinkState& link, uint32_t have) {
    HANDLE port = nullptr;
    DWORD got = 0;
    BOOL done = FALSE;
    DWORD error = 0;
    {
        std::lock_guard lock(link.portLock);
        uint32_t queued = 0;
        if (!link.port.Valid() || !QueuedBytes(link.port.Get(), queued) || queued == 0 ||
            have >= kRxBlockCapacity) {
            return 0;
        }
        port = link.port.Get();
        link.ovRead = OVERLAPPED{};
        link.ovRead.hEvent = link.readEvent.Get();
        done = ReadFile(port, link.buffer + have, std::min(queued, kRxBlockCapacity - have), &got,
                        &link.ovRead);
        error = done ? 0 : GetLastError();
    }
    if (!done && error == ERROR_IO_PENDING) {
        // Without an event of its own the wait is on the port handle.
        done = GetOverlappedResult(port, &link.ovRead, &got, TRUE);
    }
    return done ? got : 0;
}

struct PassResult {
    uint32_t received = 0;  // bytes in the reader's buffer
    bool failed = false;    // the status query or the wait failed
    bool early = false;     // less than a block is queued, and it is not yet readFrom
};

PassResult ReadPass(LinkState& link, Clock::time_point readFrom) {
    PassResult result;
    uint32_t queued = 0;
    bool statusKnown;
    {
        std::lock_guard lock(link.portLock);
        if (!link.port.Valid()) {
            return result;
        }
        statusKnown = QueuedBytes(link.port.Get(), queued);
    }
    if (queued < kRxBlockCapacity && Clock::now() < readFrom) {
        result.early = true;
        return result;
    }
    uint32_t have = 0;
    if (queued == 0) {
        const WaitResult wait = WaitForData(link);
        if (wait.received == 0) {
            result.failed = wait.failed || !statusKnown;
            return result;
        }
        have = wait.received;  // and whatever came with it follows
    }
    result.received = have + ReadQueued(link, have);
    return result;
}

DWORD WINAPI SerialReaderThread(void* parameter) {
    const std::unique_ptr<std::shared_ptr<LinkState>> owned(
        static_cast<std::shared_ptr<LinkState>*>(parameter));
    LinkState& link = **owned;
    Clock::time_point readFrom = Clock::time_point::min();
    do {
        const PassResult pass = ReadPass(link, readFrom);
        if (pass.received > 0) {
            std::memcpy(link.block.data, link.buffer, pass.received);
            link.block.data[pass.received] = 0;
            link.block.length = pass.received;
            if (link.owner) {
                // Returns once the window has handled the block (at once
                // when the window has gone).
                link.owner->Deliver(link.block);
            }
            readFrom = pass.received < kLongDelivery ? Clock::now() + kRxGatherTime
                                                     : Clock::time_point::min();
        } else if (pass.early) {
            const auto left = std::chrono::ceil<milliseconds>(readFrom - Clock::now()).count();
            RestOnWake(link, static_cast<DWORD>(std::max<long long>(left, 0)));
        } else if (pass.failed) {
            RestOnWake(link, kFailedWaitPauseMs);
        }
    } while (link.run.load());
    if (link.exitEvent.Valid()) {
        SetEvent(link.exitEvent.Get());
    }
    return 0;
}

UniqueHandle CreateLinkEvent(const LinkNotice& notice) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) {
        if (notice) {
            notice(kTextEventFailed);
        } else {
            std::fprintf(stderr, "marovel: %.*s\n", static_cast<int>(kTextEventFailed.size()),
                         kTextEventFailed.data());
        }
    }
    return event;
}

std::string LineSettingsText(const LinkSettings& settings) {
    static constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
    const uint32_t parity = settings.parity & 0xFF;
    const uint32_t stopBits = settings.stopBits & 0xFF;
    std::string text = std::to_string(settings.baudRate) + " ";
    text += std::to_string(settings.byteSize & 0xFF);
    text += parity <= kSpaceParity ? kParityLetters[parity] : '?';
    text += stopBits <= kTwoStopBits ? kStopBits[stopBits] : "?";
    return text;
}

bool ConfigurePort(HANDLE port, const LinkSettings& settings, const char* portName,
                   LinkFailure& failed) {
    // As the port allows; what it refuses here shows in the settings below.
    SetupComm(port, kQueueSize, kQueueSize);
    SetCommMask(port, EV_RXCHAR);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    SetCommTimeouts(port, &timeouts);

    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(port, &line)) {
        const DWORD error = GetLastError();
        Fail(failed, LinkFailureStage::kNotSerialPort, portName, error);
        return false;
    }
    line.BaudRate = settings.baudRate;
    line.ByteSize = static_cast<BYTE>(settings.byteSize & 0xFF);
    line.Parity = static_cast<BYTE>(settings.parity & 0xFF);
    line.StopBits = static_cast<BYTE>(settings.stopBits & 0xFF);
    line.fBinary = 1;
    line.fParity = 1;
    line.fDtrControl = settings.dtrOn != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    line.fRtsControl = settings.rtsOn != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    line.fOutxCtsFlow = 0;
    line.fOutX = 0;
    line.fInX = 0;
    if (!SetCommState(port, &line)) {
        const DWORD error = GetLastError();
        Fail(failed, LinkFailureStage::kSettingsRefused, portName, error).lineSettings =
            LineSettingsText(settings);
        return false;
    }
    return true;
}

class Win32SerialLink final : public SerialLink {
public:
    explicit Win32SerialLink(LinkNotice notice) : m_notice(std::move(notice)) {}
    ~Win32SerialLink() override { Close(); }
    Win32SerialLink(const Win32SerialLink&) = delete;
    Win32SerialLink& operator=(const Win32SerialLink&) = delete;

    int Open(const LinkSettings& settings, const char* portName) override;
    uint32_t Write(const void* bytes, uint32_t count) override;
    int Close() override;
    bool IsOpen() const override { return m_link != nullptr; }
    const LinkFailure& LastFailure() const override { return m_failure; }

private:
    const LinkNotice m_notice;
    std::shared_ptr<LinkState> m_link;
    UniqueHandle m_reader;  // the open link's reader thread
    LinkFailure m_failure;
};

int Win32SerialLink::Open(const LinkSettings& settings, const char* portName) {
    if (portName == nullptr) {
        Fail(m_failure, LinkFailureStage::kNotFound, "", ERROR_INVALID_NAME);
        return 0;
    }
    auto link = std::make_shared<LinkState>();
    link->owner = settings.owner;
    // A missing event does not end the open: the reader then looks at the
    // port every few milliseconds, and the close cannot wait for it.
    link->readEvent = CreateLinkEvent(m_notice);
    link->waitEvent = CreateLinkEvent(m_notice);
    link->exitEvent = CreateLinkEvent(m_notice);
    link->writeEvent = CreateLinkEvent(m_notice);
    link->wakeEvent = CreateLinkEvent(m_notice);

    link->port = UniqueHandle(CreateFileW(DevicePath(portName).c_str(),
                                          GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (!link->port.Valid()) {
        const DWORD error = GetLastError();
        Fail(m_failure, OpenErrorStage(static_cast<int>(error), portName), portName, error);
        return 0;
    }
    if (GetFileType(link->port.Get()) != FILE_TYPE_CHAR) {
        Fail(m_failure, LinkFailureStage::kNotSerialPort, portName, 0);
        return 0;
    }
    if (!ConfigurePort(link->port.Get(), settings, portName, m_failure)) {
        return 0;
    }

    link->run = true;
    auto* parameter = new std::shared_ptr<LinkState>(link);
    UniqueHandle reader(
        CreateThread(nullptr, 0, SerialReaderThread, parameter, CREATE_SUSPENDED, nullptr));
    if (!reader.Valid()) {
        const DWORD error = GetLastError();
        delete parameter;
        Fail(m_failure, LinkFailureStage::kSystem, portName, error);
        return 0;
    }
    // Lowering a thread's own process's thread is always allowed; should it
    // fail anyway, the reader merely runs at normal priority.
    SetThreadPriority(reader.Get(), THREAD_PRIORITY_BELOW_NORMAL);
    if (ResumeThread(reader.Get()) == static_cast<DWORD>(-1)) {
        // A suspended thread that cannot be resumed never ran: end it, and
        // its state with it.
        const DWORD error = GetLastError();
        TerminateThread(reader.Get(), 1);
        delete parameter;
        Fail(m_failure, LinkFailureStage::kSystem, portName, error);
        return 0;
    }
    // One link at a time: an open link is closed once the new one stands.
    Close();
    m_link = std::move(link);
    m_reader = std::move(reader);
    m_failure = LinkFailure{};
    return 1;
}

uint32_t Win32SerialLink::Write(const void* bytes, uint32_t count) {
    // The port is closed only on this thread, so it needs no lock here.
    if (!m_link || !m_link->port.Valid()) {
        return 0;
    }
    LinkState& link = *m_link;
    const HANDLE port = link.port.Get();
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(port, &errors, &status);  // clears a pending error; the rest is not needed

    link.writeBuffer.assign(static_cast<const char*>(bytes), count);
    link.ovWrite = OVERLAPPED{};
    link.ovWrite.hEvent = link.writeEvent.Get();
    DWORD written = 0;
    if (WriteFile(port, link.writeBuffer.data(), count, &written, &link.ovWrite)) {
        return written;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return 0;  // refused
    }
    const HANDLE signal = link.writeEvent.Valid() ? link.writeEvent.Get() : port;
    if (WaitForSingleObject(signal, kWriteWaitMs) != WAIT_OBJECT_0) {
        CancelIoEx(port, &link.ovWrite);
    }
    // Collects the write, finished or cancelled, so that nothing stays under way.
    GetOverlappedResult(port, &link.ovWrite, &written, TRUE);
    return count;
}

int Win32SerialLink::Close() {
    if (!m_link) {
        return 1;
    }
    const std::shared_ptr<LinkState> link = std::move(m_link);
    const UniqueHandle reader = std::move(m_reader);
    if (link->wakeEvent.Valid()) {
        SetEvent(link->wakeEvent.Get());
    }
    link->run = false;
    // The reader may be blocked delivering a block to this very thread,
    // which handles no sent message while it waits here; the wait then gives
    // up after 500 ms, and the block is handled once this thread looks at
    // its messages again. The reader holds the state, so nothing it touches
    // is freed under it, and it never uses the port again.
    if (link->exitEvent.Valid() &&
        WaitForSingleObject(link->exitEvent.Get(), kStopWaitMs) == WAIT_OBJECT_0) {
        WaitForSingleObject(reader.Get(), INFINITE);  // it has left its loop
    }
    link->ReleasePort();
    return 1;
}

}  // namespace

std::unique_ptr<SerialLink> MakePlatformSerialLink(LinkNotice notice) {
    return std::make_unique<Win32SerialLink>(std::move(notice));
}

}  // namespace marovel
