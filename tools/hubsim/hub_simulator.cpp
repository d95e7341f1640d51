// The simulated hub's line: pseudo-terminal set-up and the engine thread
// that drives the HubModel. The model and the descriptors live in Engine
// under one mutex; the engine releases it only while it waits in poll and
// while the observer runs.
#include "hubsim/hub_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hubsim/hub_model.h"
#include "hubsim/raw_line.h"
#include "hubsim/sys_error.h"
#include "link/port_holders.h"
#include "link/unique_fd.h"

namespace marovel::hubsim {

namespace {

// The descriptors of the simulator's side of the line.
struct Line {
    std::string slavePath;
    UniqueFd master;
    // Keeps the master from seeing a hang-up. Held after the master closes
    // too: the slave's node is gone then, but its number stays taken while
    // the simulator lives, so the gone path cannot lead to another device.
    UniqueFd ownSlave;
    dev_t slaveDevice = 0;
    // inotify on the slave's node: one event as each program closes the port.
    UniqueFd closes;
    UniqueFd wake;  // eventfd
};

// A raw pseudo-terminal pair, both ends 8N1 at 115200, the master not
// blocking; false with *error set when a call fails.
bool OpenLine(Line& line, std::string* error) {
    line.master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.master.Valid()) {
        *error = SysError("posix_openpt");
        return false;
    }
    if (::grantpt(line.master.Get()) != 0) {
        *error = SysError("grantpt");
        return false;
    }
    if (::unlockpt(line.master.Get()) != 0) {
        *error = SysError("unlockpt");
        return false;
    }
    char path[128];
    if (const int err = ::ptsname_r(line.master.Get(), path, sizeof path); err != 0) {
        *error = SysError("ptsname_r", err);
        return false;
    }
    line.slavePath = path;
    line.ownSlave = UniqueFd(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.ownSlave.Valid()) {
        *error = SysError("open the slave side");
        return false;
    }
    if (!MakeRawLine(line.ownSlave.Get(), error) || !MakeRawLine(line.master.Get(), error)) {
        return false;
    }
    struct stat slave {};
    if (::fstat(line.ownSlave.Get(), &slave) != 0) {
        *error = SysError("fstat the slave side");
        return false;
    }
    line.slaveDevice = slave.st_rdev;
    line.closes = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!line.closes.Valid() ||
        ::inotify_add_watch(line.closes.Get(), path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        *error = SysError("watch the slave side with inotify");
        return false;
    }
    const int flags = ::fcntl(line.master.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(line.master.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = SysError("fcntl O_NONBLOCK");
        return false;
    }
    line.wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!line.wake.Valid()) {
        *error = SysError("eventfd");
        return false;
    }
    return true;
}

// Milliseconds for poll until `next`, rounded up so that the wake-up is never
// before it; -1 for never.
int PollTimeout(Clock::time_point next, Clock::time_point now) {
    if (next == Clock::time_point::max()) {
        return -1;
    }
    if (next <= now) {
        return 0;
    }
    const auto ms = std::chrono::ceil<milliseconds>(next - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------

struct HubSimulator::Engine {
    Engine(Line&& opened, const Behaviour& behaviour, Clock::time_point start,
           FrameObserver&& frameObserver)
        : model(behaviour, start), observer(std::move(frameObserver)), line(std::move(opened)) {}

    mutable std::mutex mutex;
    std::condition_variable changed;
    HubModel model;
    FrameObserver observer;
    bool stopRequested = false;
    bool vanishRequested = false;
    Line line;
    std::thread thread;

    void Wake() {
        const uint64_t one = 1;
        // EAGAIN means the counter is already far from zero: the engine wakes anyway.
        while (::write(line.wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // The model has gone (vanished at a frame, unplugged, failed): so has the master.
    void FollowModel() {
        if (!model.State().masterOpen) {
            line.master.Reset();
        }
    }

    void Fail(std::string why) {
        model.Fail(std::move(why));
        FollowModel();
    }

    void Observe(std::vector<ReceivedFrame>&& frames, std::vector<ReceivedFrame>& seen) {
        if (observer) {
            std::move(frames.begin(), frames.end(), std::back_inserter(seen));
        }
    }

    // Writes what is due until the pty is full. Bounded per call so that a
    // flood to a fast reader cannot hold the lock for long.
    void PumpOutput() {
        size_t budget = 256 * 1024;
        while (line.master.Valid() && budget > 0 && model.HasOutput()) {
            const std::span<const uint8_t> due = model.Output();
            const ssize_t n = ::write(line.master.Get(), due.data(), std::min(due.size(), budget));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    Fail(SysError("write to the master"));
                }
                return;
            }
            const auto written = static_cast<size_t>(n);
            budget -= written;
            // Stamped once write() has returned: the gap before a next piece
            // runs from there.
            model.Wrote(written, Clock::now());
        }
    }

    void ReadMaster(Clock::time_point now, std::vector<ReceivedFrame>& seen) {
        uint8_t buffer[4096];
        const ssize_t n = ::read(line.master.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN) {
                Fail(SysError("read from the master"));
            }
            return;
        }
        if (n == 0) {
            Fail("the master reached end of file");
            return;
        }
        Observe(model.Receive(std::span(buffer, static_cast<size_t>(n)), now), seen);
        FollowModel();
    }

    // A program killed while it held the port with TIOCEXCL leaves the flag on
    // the tty, which lives on with the master: every other user but root
    // would be refused the port until the simulator restarts. A real port
    // forgets the flag with its last user, so once no other process holds
    // the port the flag is cleared here. Root passes the flag anyway, so
    // processes hidden from a scan that is not root's need not be waited for.
    void ReadCloses() {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(line.closes.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN) {
                line.closes.Reset();  // stop watching rather than spin on a broken watch
            }
            return;
        }
        bool closed = false;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An overflowed queue may have lost closes: look as after one.
            closed =
                closed || (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_Q_OVERFLOW)) != 0;
            if ((event->mask & IN_IGNORED) != 0) {
                line.closes.Reset();  // the node has gone (Vanish): nobody can open it again
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (!closed) {
            return;
        }
        // A refused ioctl leaves the flag as it is; the next close tries again.
        int exclusive = 0;
        const bool released = ::ioctl(line.ownSlave.Get(), TIOCGEXCL, &exclusive) == 0 &&
                              exclusive != 0 &&
                              FindPortHolders(line.slaveDevice).processes.empty() &&
                              ::ioctl(line.ownSlave.Get(), TIOCNXCL) == 0;
        model.PortClosed(released);
    }

    void Run() {
        std::unique_lock lock(mutex);
        std::vector<ReceivedFrame> seen;
        while (!stopRequested) {
            Clock::time_point now = Clock::now();
            if (vanishRequested && model.State().masterOpen) {
                model.Unplug();
                FollowModel();
            }
            Observe(model.Advance(now), seen);
            FollowModel();
            PumpOutput();
            if (!seen.empty()) {
                lock.unlock();
                for (const ReceivedFrame& frame : seen) {
                    observer(frame);
                }
                seen.clear();
                lock.lock();
                if (stopRequested) {
                    break;
                }
                // Time passed in the observer; take another round before waiting.
                changed.notify_all();
                continue;
            }
            changed.notify_all();

            // poll skips the descriptors that are closed (-1).
            pollfd fds[3] = {{line.wake.Get(), POLLIN, 0},
                             {line.master.Get(), POLLIN, 0},
                             {line.closes.Get(), POLLIN, 0}};
            if (model.HasOutput()) {
                fds[1].events |= POLLOUT;
            }
            const int timeout = PollTimeout(model.NextWake(), now);
            lock.unlock();
            const int ready = ::poll(fds, 3, timeout);
            const int pollErrno = errno;
            lock.lock();
            now = Clock::now();
            if (ready < 0) {
                if (pollErrno == EINTR) {
                    continue;
                }
                Fail(SysError("poll", pollErrno));
                changed.notify_all();
                return;
            }
            if (fds[0].revents & POLLIN) {
                uint64_t counter;
                if (::read(line.wake.Get(), &counter, sizeof counter) < 0 && errno != EAGAIN &&
                    errno != EINTR) {
                    Fail(SysError("read from the eventfd"));
                    changed.notify_all();
                    return;
                }
            }
            if ((fds[2].revents & POLLIN) && line.closes.Valid()) {
                ReadCloses();
            }
            if (fds[1].fd < 0 || !line.master.Valid()) {
                continue;
            }
            if (fds[1].revents & POLLIN) {
                ReadMaster(now, seen);
            } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Our own slave descriptor should rule out a hang-up; if one comes
                // anyway, stop watching the master instead of spinning on it.
                Fail("the master reported a hang-up or an error");
            }
        }
    }
};

HubSimulator::HubSimulator() = default;

std::unique_ptr<HubSimulator> HubSimulator::Start(const Behaviour& behaviour, std::string* error,
                                                  FrameObserver observer) {
    std::string ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    Line line;
    if (!OpenLine(line, error)) {
        return nullptr;
    }
    std::unique_ptr<HubSimulator> sim(new HubSimulator());
    sim->m_slavePath = line.slavePath;
    sim->m_startTime = Clock::now();
    sim->m_engine =
        std::make_unique<Engine>(std::move(line), behaviour, sim->m_startTime, std::move(observer));
    Engine& e = *sim->m_engine;
    try {
        e.thread = std::thread([&e] { e.Run(); });
    } catch (const std::system_error& ex) {
        *error = std::string("start the engine thread: ") + ex.what();
        return nullptr;
    }
    return sim;
}

HubSimulator::~HubSimulator() {
    if (!m_engine || !m_engine->thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_engine->mutex);
        m_engine->stopRequested = true;
    }
    m_engine->Wake();
    m_engine->thread.join();
}

void HubSimulator::SetBehaviour(const Behaviour& behaviour) {
    {
        std::lock_guard lock(m_engine->mutex);
        m_engine->model.SetBehaviour(behaviour);
    }
    m_engine->Wake();  // the input expiry may have moved
}

Behaviour HubSimulator::GetBehaviour() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->model.GetBehaviour();
}

void HubSimulator::SetConfig(const HubConfigRecord& record) {
    std::lock_guard lock(m_engine->mutex);
    m_engine->model.SetConfig(record);
}

HubConfigRecord HubSimulator::Config() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->model.State().config;
}

void HubSimulator::PowerCycle() {
    {
        std::lock_guard lock(m_engine->mutex);
        m_engine->model.PowerCycle(Clock::now());
    }
    m_engine->changed.notify_all();
    m_engine->Wake();
}

bool HubSimulator::ConfigWindowOpen() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->model.ConfigWindowOpen(Clock::now());
}

Clock::time_point HubSimulator::ConfigWindowEnd() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->model.ConfigWindowEnd();
}

bool HubSimulator::Write(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(m_engine->mutex);
        if (!m_engine->model.Write(bytes, Clock::now())) {
            return false;
        }
    }
    m_engine->Wake();
    return true;
}

bool HubSimulator::Flood(uint64_t count) {
    {
        std::lock_guard lock(m_engine->mutex);
        if (!m_engine->model.Flood(count)) {
            return false;
        }
    }
    m_engine->Wake();
    return true;
}

void HubSimulator::Vanish() {
    std::unique_lock lock(m_engine->mutex);
    m_engine->vanishRequested = true;
    m_engine->Wake();
    m_engine->changed.wait(lock, [this] { return !m_engine->model.State().masterOpen; });
}

HubState HubSimulator::State() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->model.State();
}

std::vector<ReceivedFrame> HubSimulator::Frames() const {
    std::lock_guard lock(m_engine->mutex);
    const std::deque<ReceivedFrame>& frames = m_engine->model.State().frames;
    return {frames.begin(), frames.end()};
}

bool HubSimulator::WaitUntil(const std::function<bool(const HubState&)>& pred,
                             milliseconds timeout) {
    std::unique_lock lock(m_engine->mutex);
    return m_engine->changed.wait_until(lock, Clock::now() + timeout,
                                        [&] { return pred(m_engine->model.State()); });
}

bool HubSimulator::WaitForFrames(size_t count, milliseconds timeout) {
    return WaitUntil([count](const HubState& s) { return s.framesReceived >= count; }, timeout);
}

}  // namespace marovel::hubsim
