/*
 * Moves queued units from the local outbox to the server on one background thread. Two eventfds
 * steer it: one says that units were queued, the other that the object is being destroyed, and the
 * second also interrupts network waits through the deadline. Each turn of Run clears the work
 * signal, calls SendBatch and, by its outcome, goes on, sleeps until signalled or backs off. The
 * count and the last failure are shared with callers under the mutex; the server connection stays
 * local to the thread.
 */
#include "units/outbox_sender.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "units/local_unit_db.h"
#include "units/server_unit_db.h"
#include "units/store_error.h"

namespace marovel::units {
namespace {

using Clock = std::chrono::steady_clock;

// Non-blocking, so that Drain returns at once when nothing was signalled.
int MakeEventFd() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        throw StoreError(std::string("eventfd: ") + std::strerror(errno));
    }
    return fd;
}

void Signal(int fd) {
    const uint64_t one = 1;
    // Fails only when the counter is at its maximum: it is readable then anyway.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void Drain(int fd) {
    // One read resets the counter: after three signals it yields 3, and the next poll blocks
    // again.
    uint64_t count;
    [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);  // EAGAIN: nothing
}

// Waits until one of the descriptors is readable or the time has passed
// (forever for a negative time).
void WaitFor(std::initializer_list<int> fds, std::chrono::milliseconds timeout) {
    std::vector<pollfd> entries;
    for (const int fd : fds) {
        entries.push_back({fd, POLLIN, 0});
    }
    // Fixed once, so a poll restarted after EINTR waits only for the time left.
    const Clock::time_point until = Clock::now() + timeout;
    for (;;) {
        int wait = -1;
        if (timeout.count() >= 0) {
            // Rounded up, so 0.4 ms left still waits 1 ms; clamped at 0, since poll takes a
            // negative time as forever.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
        }
        if (poll(entries.data(), entries.size(), wait) >= 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace

OutboxSender::OutboxSender(const std::string& path, std::chrono::milliseconds busyTimeout,
                           const std::string& serverUrl, const SenderTiming& timing,
                           SenderObserver observer)
    : m_server(serverUrl),
      m_timing(timing),
      m_observer(std::move(observer)),
      m_local(std::make_unique<LocalUnitDb>(path, LocalUnitDb::Mode::kExisting, busyTimeout)) {
    m_stopFd = MakeEventFd();
    try {
        m_workFd = MakeEventFd();
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the descriptors are closed
        // here.
        close(m_stopFd);
        if (m_workFd >= 0) {
            close(m_workFd);
        }
        throw;
    }
}

OutboxSender::~OutboxSender() {
    // Set before the signal, so that the thread, once woken, finds the flag true. The descriptors
    // are closed only after the join, because the thread polls them.
    m_stopping = true;
    Signal(m_stopFd);
    m_thread.join();
    close(m_stopFd);
    close(m_workFd);
}

void OutboxSender::Wake() {
    Signal(m_workFd);
}

int64_t OutboxSender::Sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::string OutboxSender::LastFailure() const {
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void OutboxSender::Notify(const SenderEvent& event) const {
    if (m_observer) {
        m_observer(event);
    }
}

OutboxSender::Attempt OutboxSender::SendBatch(std::unique_ptr<ServerUnitDb>& server,
                                              const PgDeadline& deadline) {
    try {
        const std::vector<UnitRecord> batch = m_local->OutboxBatch(m_timing.batchSize);
        if (batch.empty()) {
            return Attempt::kNothing;
        }
        if (!server) {
            // Handed to the caller's pointer only once migrated, so a non-null server is ready for
            // Insert.
            auto connected = std::make_unique<ServerUnitDb>(m_server, deadline);
            connected->Migrate(deadline);
            server = std::move(connected);
        }
        server->Insert(batch, deadline);
        Notify({SenderEvent::Kind::kCommitted, batch.size(), {}, {}});
        std::vector<std::string> ids;
        ids.reserve(batch.size());
        for (const UnitRecord& unit : batch) {
            ids.push_back(unit.id);
        }
        // If this throws, the batch stays queued and is inserted again; the server skips the ids
        // it has.
        m_local->OutboxDone(ids);
        {
            std::lock_guard lock(m_mutex);
            m_sent += static_cast<int64_t>(batch.size());
            m_lastFailure.clear();
        }
        Notify({SenderEvent::Kind::kSent, batch.size(), {}, {}});
        return Attempt::kSent;
    } catch (const std::exception& e) {
        // The connection's state is unknown after any failure: start afresh.
        server.reset();
        std::lock_guard lock(m_mutex);
        m_lastFailure = m_server.Scrub(e.what());
        return Attempt::kFailed;
    }
}

void OutboxSender::Run() {
    std::unique_ptr<ServerUnitDb> server;
    std::chrono::milliseconds retry = m_timing.firstRetry;
    while (!m_stopping) {
        // Cleared before the outbox is read: a unit queued later leaves the descriptor readable,
        // so the wait below returns at once.
        Drain(m_workFd);
        const PgDeadline deadline{Clock::now() + m_timing.requestTimeout, m_stopFd};
        switch (SendBatch(server, deadline)) {
            case Attempt::kSent:
                retry = m_timing.firstRetry;
                break;
            case Attempt::kNothing:
                WaitFor({m_workFd, m_stopFd}, std::chrono::milliseconds(-1));
                break;
            case Attempt::kFailed:
                if (m_stopping) {
                    break;  // cut off by the stop, not by the server
                }
                Notify({SenderEvent::Kind::kFailed, 0, LastFailure(), retry});
                WaitFor({m_stopFd}, retry);
                // With the default timing the waits run 500, 1000, 2000, 4000, 8000, 16000, then
                // 32000 cut to 30000.
                retry = std::min(retry * 2, m_timing.longestRetry);
                break;
        }
    }
    // Closing: send what can be sent within the bound, without the stop
    // descriptor (readable for good now) cutting each wait short.
    const PgDeadline flush{Clock::now() + m_timing.flushBound, -1};
    // The batches share one bound; an empty outbox or a single failure ends the loop early.
    while (Clock::now() < flush.at && SendBatch(server, flush) == Attempt::kSent) {
    }
}

}  // namespace marovel::units
