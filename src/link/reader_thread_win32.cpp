// The reader as a Win32 thread, created suspended so that it runs below
// normal priority from its first instruction, then resumed.
#include <windows.h>

#include <utility>

#include "link/reader_thread.h"
#include "link/system_error.h"
#include "link/unique_handle_win32.h"

namespace marovel {
namespace {

DWORD WINAPI RunBody(void* parameter) {
    const std::unique_ptr<std::function<void()>> body(
        static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

}  // namespace

struct ReaderThread::Native {
    UniqueHandle thread;
};

ReaderThread::ReaderThread() = default;
ReaderThread::ReaderThread(ReaderThread&& other) noexcept = default;

ReaderThread& ReaderThread::operator=(ReaderThread&& other) noexcept {
    if (this != &other) {
        ReaderThread old(std::move(*this));
        m_native = std::move(other.m_native);
    }
    return *this;
}

// Closing the handle lets the thread go on alone.
ReaderThread::~ReaderThread() = default;

std::error_code ReaderThread::Start(std::function<void()> body) {
    auto* parameter = new std::function<void()>(std::move(body));
    UniqueHandle thread(CreateThread(nullptr, 0, RunBody, parameter, CREATE_SUSPENDED, nullptr));
    if (!thread.Valid()) {
        const std::error_code error = LastSystemError();
        delete parameter;
        return error;
    }
    // Lowering a thread of one's own process is always allowed; should it
    // fail anyway, the reader merely runs at normal priority.
    SetThreadPriority(thread.Get(), THREAD_PRIORITY_BELOW_NORMAL);
    if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
        // A suspended thread that cannot be resumed never ran: end it, and
        // its body with it.
        const std::error_code error = LastSystemError();
        TerminateThread(thread.Get(), 1);
        WaitForSingleObject(thread.Get(), INFINITE);
        delete parameter;
        return error;
    }
    m_native = std::make_unique<Native>();
    m_native->thread = std::move(thread);
    return {};
}

void ReaderThread::Join() {
    if (m_native && m_native->thread.Valid()) {
        WaitForSingleObject(m_native->thread.Get(), INFINITE);
        m_native.reset();
    }
}

}  // namespace marovel
