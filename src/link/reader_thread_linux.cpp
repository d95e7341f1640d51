// The reader as a std::thread that lowers its own nice value: Linux gives
// each thread a nice value of its own (setpriority on its thread id), where
// POSIX has only the process's.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "link/reader_thread.h"

namespace marovel {
namespace {

// One step below normal priority. Lowering one's own priority is always
// allowed; should it fail anyway, the reader merely runs at normal priority.
void LowerThisThread() {
    const id_t thread = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, thread, nice + 1);
    }
}

}  // namespace

struct ReaderThread::Native {
    std::thread thread;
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

ReaderThread::~ReaderThread() {
    if (m_native && m_native->thread.joinable()) {
        m_native->thread.detach();
    }
}

std::error_code ReaderThread::Start(std::function<void()> body) {
    auto native = std::make_unique<Native>();
    try {
        native->thread = std::thread([body = std::move(body)] {
            LowerThisThread();  // before the body's first look at the port
            body();
        });
    } catch (const std::system_error& error) {
        return error.code();
    }
    m_native = std::move(native);
    return {};
}

void ReaderThread::Join() {
    if (m_native && m_native->thread.joinable()) {
        m_native->thread.join();
    }
}

}  // namespace marovel
