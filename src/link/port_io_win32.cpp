// The serial link's port I/O on Windows: a COM port opened for overlapped
// I/O, and event objects for every wait.
//
// Principles of operation:
// - The reader touches the port handle only under the port lock and only
//   while it is still open, so it never uses a handle value that a later
//   open has been given.
// - The reader asks how many bytes are queued (ClearCommError) and reads
//   only those, so a read never waits for more; when none are queued it
//   starts an overlapped WaitCommEvent for EV_RXCHAR and blocks until it
//   completes or the close's wake-up is set.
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
//   (the device has gone) fails the pass, and the reader rests before it
//   looks again.
// - A write that the port has not finished after 1000 ms is cancelled, as
//   the POSIX link drops what the port has not taken by then: the caller's
//   buffer and the write's record are free again when Write returns.
// - Port names are opened through the device namespace (\\.\COM10): without
//   that prefix ports numbered 10 and above cannot be opened.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "link/device_path_win32.h"
#include "link/open_failure.h"
#include "link/port_io.h"
#include "link/system_error.h"
#include "link/unique_handle_win32.h"

namespace marovel {
namespace {

using std::chrono::milliseconds;

constexpr DWORD kQueueSize = 4096;
constexpr DWORD kReadIntervalMs = 40;
// How long the reader rests after a wait or status query failed, and how
// often it looks at the port when it has no event to wait on.
constexpr milliseconds kFailedWaitPause{20};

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

bool ConfigurePort(HANDLE port, const LinkSettings& settings, const std::string& portName,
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
        Fail(failed, LinkFailureStage::kNotSerialPort, portName, LastSystemError());
        return false;
    }
    line.BaudRate = settings.baudRate;
    line.ByteSize = settings.byteSize;
    line.Parity = static_cast<BYTE>(settings.parity);
    line.StopBits = static_cast<BYTE>(settings.stopBits);
    line.fBinary = 1;
    line.fParity = 1;
    line.fDtrControl = settings.dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    line.fRtsControl = settings.rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    line.fOutxCtsFlow = 0;
    line.fOutX = 0;
    line.fInX = 0;
    if (!SetCommState(port, &line)) {
        Fail(failed, LinkFailureStage::kSettingsRefused, portName, LastSystemError()).lineSettings =
            LineSettingsText(settings);
        return false;
    }
    return true;
}

class Win32PortIo final : public PortIo {
public:
    // A missing event does not end the open: the reader then looks at the
    // port every few milliseconds, and the close cannot wait for it.
    explicit Win32PortIo(const LinkNotice& notice)
        : m_readEvent(CreateLinkEvent(notice)),
          m_waitEvent(CreateLinkEvent(notice)),
          m_exitEvent(CreateLinkEvent(notice)),
          m_writeEvent(CreateLinkEvent(notice)),
          m_wakeEvent(CreateLinkEvent(notice)) {}
    ~Win32PortIo() override { Release(); }
    Win32PortIo(const Win32PortIo&) = delete;
    Win32PortIo& operator=(const Win32PortIo&) = delete;

    bool Open(const LinkSettings& settings, const std::string& portName, LinkFailure& failed);

    PassResult ReadPass(std::span<uint8_t> block, LinkClock::time_point readFrom) override;
    void RestUntil(LinkClock::time_point until) override {
        const auto left = std::chrono::ceil<milliseconds>(until - LinkClock::now()).count();
        Rest(static_cast<DWORD>(std::max<long long>(left, 0)));
    }
    milliseconds FailedPassRest() const override { return kFailedWaitPause; }
    void SignalExit() override {
        if (m_exitEvent.Valid()) {
            SetEvent(m_exitEvent.Get());
        }
    }

    size_t Write(std::span<const uint8_t> bytes) override;
    void Wake() override {
        if (m_wakeEvent.Valid()) {
            SetEvent(m_wakeEvent.Get());
        }
    }
    bool WaitForExit(milliseconds bound) override {
        return m_exitEvent.Valid() &&
               WaitForSingleObject(m_exitEvent.Get(), static_cast<DWORD>(bound.count())) ==
                   WAIT_OBJECT_0;
    }
    // Closing the port ends any operation of the reader's still pending on it.
    void Release() override {
        std::lock_guard lock(m_portLock);
        m_port.Reset();
    }

private:
    static UniqueHandle CreateLinkEvent(const LinkNotice& notice) {
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event.Valid()) {
            ReportEventFailure(notice);
        }
        return event;
    }

    // Pauses the reader for ms, or less when the close sets the wake-up.
    void Rest(DWORD ms) const {
        if (m_wakeEvent.Valid()) {
            WaitForSingleObject(m_wakeEvent.Get(), ms);
        } else {
            Sleep(ms);
        }
    }

    template <typename Start>
    bool RunUntilWoken(OVERLAPPED& record, HANDLE event, DWORD& transferred, Start start);
    uint32_t WaitForData(std::span<uint8_t> block, bool& failed);
    uint32_t ReadQueued(std::span<uint8_t> into);

    const UniqueHandle m_readEvent;
    const UniqueHandle m_waitEvent;
    const UniqueHandle m_exitEvent;
    const UniqueHandle m_writeEvent;
    const UniqueHandle m_wakeEvent;
    std::mutex m_portLock;
    UniqueHandle m_port;
    OVERLAPPED m_readOverlapped{};
    OVERLAPPED m_waitOverlapped{};
    OVERLAPPED m_writeOverlapped{};
    std::string m_writeBuffer;      // what a write under way reads from
    bool m_eventWaitFails = false;  // reader only: wait with a one-byte read instead
};

bool Win32PortIo::Open(const LinkSettings& settings, const std::string& portName,
                       LinkFailure& failed) {
    m_port = UniqueHandle(CreateFileW(DevicePath(portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (!m_port.Valid()) {
        const DWORD error = GetLastError();
        Fail(failed, OpenErrorStage(static_cast<int>(error), portName.c_str()), portName,
             SystemError(static_cast<int>(error)));
        return false;
    }
    if (GetFileType(m_port.Get()) != FILE_TYPE_CHAR) {
        Fail(failed, LinkFailureStage::kNotSerialPort, portName);
        return false;
    }
    return ConfigurePort(m_port.Get(), settings, portName, failed);
}

// Starts an overlapped operation on the port under the port lock, then
// blocks until it completes or the wake-up is set, in which case it is
// cancelled and collected: nothing is ever left pending. False when the
// operation failed (at once or on completion), or when the port is closed.
template <typename Start>
bool Win32PortIo::RunUntilWoken(OVERLAPPED& record, HANDLE event, DWORD& transferred, Start start) {
    HANDLE port = nullptr;
    DWORD error = 0;
    {
        std::lock_guard lock(m_portLock);
        if (!m_port.Valid()) {
            return false;  // released by the close, which cleared the run flag first
        }
        port = m_port.Get();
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
    const HANDLE waits[2] = {event, m_wakeEvent.Get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        std::lock_guard lock(m_portLock);
        if (m_port.Valid()) {
            CancelIoEx(m_port.Get(), &record);
        }
    }
    // With an event in the record only the event is waited on, so the
    // handle value may be one the close has already released.
    return GetOverlappedResult(port, &record, &transferred, TRUE) != FALSE;
}

// Waits for a received character or the wake-up; returns the byte a
// read-based wait took, into the block's first place, or 0. The event wait
// is the system's way; a port whose event wait fails (Wine on a
// pseudo-terminal fails every idle one after a few milliseconds, at a cost
// of several milliseconds of CPU each) is waited on from then on with a
// read of one byte, which with no total timeout returns as that byte
// arrives. `failed` tells that the read-based wait failed.
uint32_t Win32PortIo::WaitForData(std::span<uint8_t> block, bool& failed) {
    failed = false;
    if (!m_waitEvent.Valid() || !m_readEvent.Valid() || !m_wakeEvent.Valid()) {
        Rest(static_cast<DWORD>(kFailedWaitPause.count()));  // nothing to wait on: look again later
        return 0;
    }
    DWORD transferred = 0;
    if (!m_eventWaitFails) {
        DWORD mask = 0;
        const bool waited = RunUntilWoken(m_waitOverlapped, m_waitEvent.Get(), transferred,
                                          [&mask](HANDLE port, OVERLAPPED& record) {
                                              return WaitCommEvent(port, &mask, &record) != FALSE;
                                          });
        // A wait ended by the close is no failure of the port: that wait
        // ended with the wake-up set.
        m_eventWaitFails = !waited && WaitForSingleObject(m_wakeEvent.Get(), 0) != WAIT_OBJECT_0;
        return 0;
    }
    const bool read =
        RunUntilWoken(m_readOverlapped, m_readEvent.Get(), transferred,
                      [&block](HANDLE port, OVERLAPPED& record) {
                          return ReadFile(port, block.data(), 1, nullptr, &record) != FALSE;
                      });
    failed = !read;
    return read ? transferred : 0;
}

// Reads what the receive queue holds into `into`, at most its size. The
// bytes are queued already, so the read completes at once. Returns the
// count read.
uint32_t Win32PortIo::ReadQueued(std::span<uint8_t> into) {
    HANDLE port = nullptr;
    DWORD got = 0;
    BOOL done = FALSE;
    DWORD error = 0;
    {
        std::lock_guard lock(m_portLock);
        uint32_t queued = 0;
        if (!m_port.Valid() || !QueuedBytes(m_port.Get(), queued) || queued == 0 || into.empty()) {
            return 0;
        }
        port = m_port.Get();
        m_readOverlapped = OVERLAPPED{};
        m_readOverlapped.hEvent = m_readEvent.Get();
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(queued, into.size()));
        done = ReadFile(port, into.data(), wanted, &got, &m_readOverlapped);
        error = done ? 0 : GetLastError();
    }
    if (!done && error == ERROR_IO_PENDING) {
        // Without an event of its own the wait is on the port handle.
        done = GetOverlappedResult(port, &m_readOverlapped, &got, TRUE);
    }
    return done ? got : 0;
}

PassResult Win32PortIo::ReadPass(std::span<uint8_t> block, LinkClock::time_point readFrom) {
    PassResult result;
    uint32_t queued = 0;
    bool statusKnown;
    {
        std::lock_guard lock(m_portLock);
        if (!m_port.Valid()) {
            return result;
        }
        statusKnown = QueuedBytes(m_port.Get(), queued);
    }
    if (HeldBack(queued, block.size(), readFrom)) {
        result.early = true;
        return result;
    }
    uint32_t have = 0;
    if (queued == 0) {
        bool waitFailed = false;
        have = WaitForData(block, waitFailed);
        if (have == 0) {
            result.failed = waitFailed || !statusKnown;
            return result;
        }
        // and whatever came with it follows
    }
    result.received = have + ReadQueued(block.subspan(have));
    return result;
}

size_t Win32PortIo::Write(std::span<const uint8_t> bytes) {
    // The port is closed only on this thread, so it needs no lock here.
    if (!m_port.Valid() || bytes.size() > std::numeric_limits<DWORD>::max()) {
        return 0;
    }
    const HANDLE port = m_port.Get();
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(port, &errors, &status);  // clears a pending error; the rest is not needed

    const auto count = static_cast<DWORD>(bytes.size());
    m_writeBuffer.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    m_writeOverlapped = OVERLAPPED{};
    m_writeOverlapped.hEvent = m_writeEvent.Get();
    DWORD written = 0;
    if (WriteFile(port, m_writeBuffer.data(), count, &written, &m_writeOverlapped)) {
        return written;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return 0;  // refused
    }
    const HANDLE signal = m_writeEvent.Valid() ? m_writeEvent.Get() : port;
    if (WaitForSingleObject(signal, static_cast<DWORD>(kWriteWait.count())) != WAIT_OBJECT_0) {
        CancelIoEx(port, &m_writeOverlapped);
    }
    // Collects the write, finished or cancelled, so that nothing stays under way.
    GetOverlappedResult(port, &m_writeOverlapped, &written, TRUE);
    return count;
}

// Nothing to keep between opens: Windows itself refuses a port that another
// program has open.
class Win32PortOpener final : public PortOpener {
public:
    std::unique_ptr<PortIo> Open(const LinkSettings& settings, const std::string& portName,
                                 const LinkNotice& notice, LinkFailure& failure) override {
        auto io = std::make_unique<Win32PortIo>(notice);
        if (!io->Open(settings, portName, failure)) {
            return nullptr;
        }
        return io;
    }
};

}  // namespace

std::unique_ptr<PortOpener> MakePortOpener() {
    return std::make_unique<Win32PortOpener>();
}

}  // namespace marovel
