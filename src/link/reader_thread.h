// The serial link's reader thread, one step below normal priority, so that
// a flood from the device never starves the window. Linux
// (reader_thread_linux.cpp): a std::thread that lowers its own nice value
// before the body runs. Windows (reader_thread_win32.cpp): created
// suspended, lowered, then resumed.
//
// One owner: the link that started it. The link joins it once the reader
// has signalled its exit; a reader that does not stop within the link's
// bound (blocked delivering to the thread that closes) is let go when its
// owner goes, and ends on its own later. The body must hold whatever it
// touches (the link's shared state) for that reason.
#pragma once

#include <functional>
#include <memory>
#include <system_error>

namespace marovel {

class ReaderThread {
public:
    ReaderThread();
    ~ReaderThread();  // lets a thread that was not joined go on alone
    ReaderThread(ReaderThread&& other) noexcept;
    ReaderThread& operator=(ReaderThread&& other) noexcept;
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    // Runs body on a new thread. The system's error when none could be
    // started; body is then destroyed without having run.
    std::error_code Start(std::function<void()> body);
    // Waits until the thread has ended. For a thread whose body has
    // returned (or is about to); nothing when none was started.
    void Join();

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

}  // namespace marovel
