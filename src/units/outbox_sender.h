// The outbox sender: a thread owned by the store that pushes the units the
// floor's server has not confirmed, oldest first, in batches. The station
// never waits for it: Record commits locally and only wakes it.
//
// A batch is deleted from the outbox only after the server has committed
// it. A connection lost before that (or an acknowledgement lost after it)
// leaves the batch queued; it is sent again, and the server, keyed by the
// unit id, stores it once. While the server cannot be reached the sender
// tries again after 0.5 s, then twice as long each time up to 30 s; a new
// unit does not cut that wait short. Every network wait has a deadline.
//
// Destroying it stops the thread: a transfer under way is cut off, then
// what is still queued is sent for at most the flush bound (one attempt
// when the server is down), and the thread is joined. What is left stays
// queued in the file for the next start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "units/server_url.h"

namespace marovel::units {

class LocalUnitDb;
class ServerUnitDb;
struct PgDeadline;

struct SenderTiming {
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{30000};
    std::chrono::milliseconds requestTimeout{15000};  // to connect, or for one batch
    std::chrono::milliseconds flushBound{2000};
    size_t batchSize = 200;
};

struct SenderEvent {
    enum class Kind {
        kCommitted,  // the server has committed a batch; the outbox still holds it
        kSent,       // ...and the outbox no longer does
        kFailed,     // a try failed; the next one comes after retryIn
    };
    Kind kind;
    size_t units = 0;
    std::string reason;  // kFailed: why, the password hidden
    std::chrono::milliseconds retryIn{0};
};
// Called on the sender's thread; it must not call back into the store.
using SenderObserver = std::function<void(const SenderEvent&)>;

class OutboxSender {
public:
    // Opens its own connection to the store's file; raises StoreError.
    OutboxSender(const std::string& path, std::chrono::milliseconds busyTimeout,
                 const std::string& serverUrl, const SenderTiming& timing, SenderObserver observer);
    ~OutboxSender();
    OutboxSender(const OutboxSender&) = delete;
    OutboxSender& operator=(const OutboxSender&) = delete;

    // Units have been queued.
    void Wake();

    const ServerUrl& Server() const { return m_server; }
    int64_t Sent() const;
    std::string LastFailure() const;  // "" after a success

private:
    enum class Attempt { kNothing, kSent, kFailed };
    void Run();
    Attempt SendBatch(std::unique_ptr<ServerUnitDb>& server, const PgDeadline& deadline);
    void Notify(const SenderEvent& event) const;

    const ServerUrl m_server;
    const SenderTiming m_timing;
    const SenderObserver m_observer;
    std::unique_ptr<LocalUnitDb> m_local;  // the thread's alone once it runs
    int m_stopFd = -1;                     // eventfd: the store is closing
    int m_workFd = -1;                     // eventfd: units were queued
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex;
    int64_t m_sent = 0;
    std::string m_lastFailure;

    std::thread m_thread;  // last: started once everything above exists
};

}  // namespace marovel::units
