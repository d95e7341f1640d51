/*
 * Starts one thread per index and counts the ended bodies under a mutex, while the calling thread
 * waits for the count to reach the total. The joins come before the return because the threads use
 * this function's local mutex, condition and counter.
 */
#include "cli/parallel_ports.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace marovel::cli {

void RunOnEachPort(size_t count, const std::function<void(size_t)>& body, Console& console) {
    std::mutex mutex;
    std::condition_variable changed;
    size_t ended = 0;
    const auto run = [&](size_t i) {
        body(i);
        {
            std::lock_guard lock(mutex);
            ++ended;
        }
        changed.notify_all();
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            // The loop stands still here: later indexes start only once this body has ended.
            run(i);
        }
    }
    {
        std::unique_lock lock(mutex);
        const auto allEnded = [&] { return ended == count; };
        if (console.Terminal()) {
            while (!changed.wait_for(lock, std::chrono::seconds(1), allEnded)) {
                // Unlocked while drawing, so that a body ending meanwhile can be counted at once.
                lock.unlock();
                console.Refresh();
                lock.lock();
            }
        } else {
            changed.wait(lock, allEnded);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace marovel::cli
