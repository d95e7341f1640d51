// The simulated hub: pseudo-terminal set-up and the engine thread. All
// mutable state lives in Engine under one mutex; the engine releases it only
// while it waits in poll, so every frame is logged and its reply scheduled in
// one step that tests observe atomically.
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
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "hubsim/frame_parser.h"
#include "hubsim/raw_line.h"
#include "link/port_holders.h"
#include "link/unique_fd.h"

namespace marovel::hubsim {

namespace {

// errno turned into text in one place.
std::string SysError(const char* what, int err = errno) {
    return std::string(what) + ": " + std::system_category().message(err);
}

}  // namespace

// ---------------------------------------------------------------------------

struct HubSimulator::Engine {
    enum class Origin { kReply, kRaw, kFlood };
    // One write. A reply cut into pieces travels as its first piece carrying
    // the others; each follows `gap` after the one before has been written,
    // so a late write never shortens the gap after it.
    struct Segment {
        Bytes bytes;
        Origin origin;
        std::deque<Bytes> following;
        milliseconds gap{0};
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    HubState state;
    Behaviour behaviour;
    FrameObserver observer;
    int acceptedGets = 0;  // since the behaviour took effect
    bool stopRequested = false;
    bool vanishRequested = false;

    UniqueFd master;
    // Keeps the master from seeing a hang-up. Held after the master closes
    // too: the slave's node is gone then, but its number stays taken while
    // the simulator lives, so the gone path cannot lead to another device.
    UniqueFd ownSlave;
    dev_t slaveDevice = 0;
    UniqueFd wake;  // eventfd
    // inotify on the slave's node: one event as each program closes the port.
    UniqueFd closes;

    Bytes input;  // the start of a frame not yet complete
    Clock::time_point lastInputAt;
    std::multimap<Clock::time_point, Segment> scheduled;  // equal times keep their order
    std::deque<Segment> output;  // due, in write order; the head may be partly written
    size_t headWritten = 0;
    uint64_t floodNext = 0;  // index of the next flood byte to queue
    uint64_t floodUnqueued = 0;

    std::thread thread;

    void Wake() {
        const uint64_t one = 1;
        // EAGAIN means the counter is already far from zero: the engine wakes anyway.
        while (::write(wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    bool PoweredOn(Clock::time_point now) const { return now >= state.poweredUpAt; }

    bool WindowOpen(Clock::time_point now) const {
        return PoweredOn(now) &&
               (behaviour.alwaysConfigurable || now < state.poweredUpAt + behaviour.configWindow);
    }

    void Schedule(const Bytes& reply, const ReplyShape& shape, Clock::time_point now) {
        std::deque<Bytes> pieces;
        size_t offset = 0;
        for (size_t piece : shape.pieces) {
            const size_t length = std::min(piece, reply.size() - offset);
            if (length > 0) {
                pieces.emplace_back(reply.begin() + offset, reply.begin() + offset + length);
                offset += length;
            }
        }
        if (offset < reply.size()) {
            pieces.emplace_back(reply.begin() + offset, reply.end());
        }
        if (pieces.empty()) {
            return;
        }
        state.outputPending += reply.size();
        Segment first{std::move(pieces.front()), Origin::kReply, {}, shape.gap};
        pieces.pop_front();
        first.following = std::move(pieces);
        scheduled.emplace(now + shape.delay, std::move(first));
    }

    static uint64_t Size(const Segment& segment) {
        uint64_t size = segment.bytes.size();
        for (const Bytes& piece : segment.following) {
            size += piece.size();
        }
        return size;
    }

    // A power-up forgets every answer the old power cycle had not sent yet;
    // only a piece already partly written is finished. The hub is off until upAt.
    void PowerCycleLocked(Clock::time_point upAt) {
        state.poweredUpAt = upAt;
        for (auto it = scheduled.begin(); it != scheduled.end();) {
            if (it->second.origin == Origin::kReply) {
                state.outputPending -= Size(it->second);
                it = scheduled.erase(it);
            } else {
                ++it;
            }
        }
        for (size_t i = output.size(); i-- > 0;) {
            Segment& segment = output[i];
            if (segment.origin != Origin::kReply) {
                continue;
            }
            if (i == 0 && headWritten > 0) {
                for (const Bytes& piece : segment.following) {
                    state.outputPending -= piece.size();
                }
                segment.following.clear();
            } else {
                state.outputPending -= Size(segment);
                output.erase(output.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    // The log keeps the latest frames only, and of a run of garbage its
    // start: a line flooded with junk must not grow the simulator.
    void LogFrame(const ReceivedFrame& frame) {
        ++state.framesReceived;
        ++state.framesOfKind[static_cast<size_t>(frame.kind)];
        if (state.frames.size() >= kFramesKept) {
            state.frames.pop_front();
        }
        state.frames.push_back(frame);
    }

    void LogSent(Clock::time_point at, Bytes&& bytes) {
        if (state.sent.size() >= kChunksKept) {
            state.sent.pop_front();
        }
        state.sent.push_back({at, std::move(bytes)});
    }

    static ReceivedFrame NewFrame(ParsedFrame&& parsed, Clock::time_point now) {
        ReceivedFrame frame{parsed.kind, now, {}, false, {}, parsed.bytes.size()};
        if (parsed.kind == FrameKind::kGarbage && parsed.bytes.size() > kGarbageBytesKept) {
            frame.bytes.assign(parsed.bytes.begin(), parsed.bytes.begin() + kGarbageBytesKept);
        } else {
            frame.bytes = std::move(parsed.bytes);
        }
        return frame;
    }

    void Handle(ParsedFrame&& parsed, Clock::time_point now, std::vector<ReceivedFrame>& seen) {
        ReceivedFrame frame = NewFrame(std::move(parsed), now);
        if (behaviour.vanishOn == frame.kind) {
            LogFrame(frame);
            if (observer) {
                seen.push_back(std::move(frame));
            }
            CloseMaster();
            return;
        }
        switch (frame.kind) {
            case FrameKind::kSet:
                if (WindowOpen(now)) {
                    frame.accepted = true;
                    state.config =
                        RecordFromBytes(std::span(frame.bytes).subspan(sizeof kSetCommand));
                    if (behaviour.setReply) {
                        frame.reply = *behaviour.setReply;
                    }
                    Schedule(frame.reply, behaviour.setShape, now);
                }
                break;
            case FrameKind::kGet:
                if (WindowOpen(now)) {
                    frame.accepted = true;
                    ++acceptedGets;
                    if (behaviour.answerGet && acceptedGets >= behaviour.answerGetFrom &&
                        acceptedGets != behaviour.lostGetReply) {
                        frame.reply = behaviour.getReply.value_or(RecordBytes(state.config));
                        frame.reply.insert(frame.reply.end(), behaviour.getExtra.begin(),
                                           behaviour.getExtra.end());
                    }
                    Schedule(frame.reply, behaviour.getShape, now);
                }
                break;
            case FrameKind::kReset:
                if (PoweredOn(now)) {
                    frame.accepted = true;
                    PowerCycleLocked(now + behaviour.restartTime);
                }
                break;
            case FrameKind::kGarbage:
                break;
        }
        LogFrame(frame);
        if (!PoweredOn(now) && behaviour.powerUpAtFrame > 0 &&
            state.framesReceived >= behaviour.powerUpAtFrame) {
            PowerCycleLocked(now);
        }
        if (observer) {
            seen.push_back(std::move(frame));
        }
    }

    void Fail(std::string why) {
        if (state.failure.empty()) {
            state.failure = std::move(why);
        }
        CloseMaster();
    }

    void CloseMaster() {
        master.Reset();
        state.masterOpen = false;
        scheduled.clear();
        output.clear();
        headWritten = 0;
        floodUnqueued = 0;
        state.floodRemaining = 0;
        state.outputPending = 0;
        input.clear();
    }

    // Writes what is due until the pty is full. Bounded per call so that a
    // flood to a fast reader cannot hold the lock for long.
    void PumpOutput(Clock::time_point now) {
        while (!scheduled.empty() && scheduled.begin()->first <= now) {
            output.push_back(std::move(scheduled.begin()->second));
            scheduled.erase(scheduled.begin());
        }
        size_t budget = 256 * 1024;
        while (master.Valid() && budget > 0) {
            if (output.empty()) {
                if (floodUnqueued == 0) {
                    return;
                }
                Segment chunk{
                    Bytes(std::min<uint64_t>(floodUnqueued, 4096)), Origin::kFlood, {}, {}};
                for (uint8_t& b : chunk.bytes) {
                    b = FloodByte(floodNext++);
                }
                floodUnqueued -= chunk.bytes.size();
                output.push_back(std::move(chunk));
            }
            Segment& head = output.front();
            const size_t left = std::min(head.bytes.size() - headWritten, budget);
            const ssize_t n = ::write(master.Get(), head.bytes.data() + headWritten, left);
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
            headWritten += written;
            state.bytesSent += written;
            state.outputPending -= written;
            if (head.origin == Origin::kFlood) {
                state.floodRemaining -= written;
            }
            if (headWritten == head.bytes.size()) {
                const Clock::time_point doneAt = Clock::now();
                if (!head.following.empty()) {
                    Segment next{std::move(head.following.front()), head.origin, {}, head.gap};
                    head.following.pop_front();
                    next.following = std::move(head.following);
                    scheduled.emplace(doneAt + head.gap, std::move(next));
                }
                if (head.origin != Origin::kFlood) {
                    LogSent(doneAt, std::move(head.bytes));
                }
                output.pop_front();
                headWritten = 0;
            }
        }
    }

    void DropStaleInput(Clock::time_point now, std::vector<ReceivedFrame>& seen) {
        if (!input.empty() && behaviour.incompleteTimeout.count() > 0 &&
            now >= lastInputAt + behaviour.incompleteTimeout) {
            Handle({FrameKind::kGarbage, std::move(input)}, now, seen);
            input.clear();
        }
    }

    // Poll timeout up to the next scheduled reply or input expiry; -1 for none.
    int PollTimeout(Clock::time_point now) const {
        Clock::time_point next = Clock::time_point::max();
        if (!scheduled.empty()) {
            next = scheduled.begin()->first;
        }
        if (!input.empty() && behaviour.incompleteTimeout.count() > 0) {
            next = std::min(next, lastInputAt + behaviour.incompleteTimeout);
        }
        if (next == Clock::time_point::max()) {
            return -1;
        }
        if (next <= now) {
            return 0;
        }
        // Round up so that the wake-up is never before the deadline.
        const auto ms = std::chrono::ceil<milliseconds>(next - now).count();
        return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
    }

    void ReadMaster(Clock::time_point now, std::vector<ReceivedFrame>& seen) {
        uint8_t buffer[4096];
        const ssize_t n = ::read(master.Get(), buffer, sizeof buffer);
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
        state.bytesReceived += static_cast<uint64_t>(n);
        input.insert(input.end(), buffer, buffer + n);
        lastInputAt = now;
        std::vector<ParsedFrame> frames;
        ParseFrames(input, frames);
        for (ParsedFrame& frame : frames) {
            if (!master.Valid()) {
                break;  // vanished at an earlier frame: the rest never arrived
            }
            Handle(std::move(frame), now, seen);
        }
    }

    // A program killed while it held the port with TIOCEXCL leaves the flag on
    // the tty, which lives on with the master: every other user but root
    // would be refused the port until the simulator restarts. A real port
    // forgets the flag with its last user, so once no other process holds
    // the port the flag is cleared here. Root passes the flag anyway, so
    // processes hidden from a scan that is not root's need not be waited for.
    void ReadCloses() {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(closes.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN) {
                closes.Reset();  // stop watching rather than spin on a broken watch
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
                closes.Reset();  // the node has gone (Vanish): nobody can open it again
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (!closed) {
            return;
        }
        // A refused ioctl leaves the flag as it is; the next close tries again.
        int exclusive = 0;
        if (::ioctl(ownSlave.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0 &&
            FindPortHolders(slaveDevice).processes.empty() &&
            ::ioctl(ownSlave.Get(), TIOCNXCL) == 0) {
            ++state.exclusiveReleases;
        }
        ++state.portCloses;
    }

    void Run() {
        std::unique_lock lock(mutex);
        std::vector<ReceivedFrame> seen;
        while (!stopRequested) {
            Clock::time_point now = Clock::now();
            if (vanishRequested && master.Valid()) {
                CloseMaster();
            }
            DropStaleInput(now, seen);
            PumpOutput(now);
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
            pollfd fds[3] = {
                {wake.Get(), POLLIN, 0}, {master.Get(), POLLIN, 0}, {closes.Get(), POLLIN, 0}};
            if (!output.empty() || floodUnqueued > 0) {
                fds[1].events |= POLLOUT;
            }
            const int timeout = PollTimeout(now);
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
                if (::read(wake.Get(), &counter, sizeof counter) < 0 && errno != EAGAIN &&
                    errno != EINTR) {
                    Fail(SysError("read from the eventfd"));
                    changed.notify_all();
                    return;
                }
            }
            if ((fds[2].revents & POLLIN) && closes.Valid()) {
                ReadCloses();
            }
            if (fds[1].fd < 0 || !master.Valid()) {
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

HubSimulator::HubSimulator() : m_engine(std::make_unique<Engine>()) {}

std::unique_ptr<HubSimulator> HubSimulator::Start(const Behaviour& behaviour, std::string* error,
                                                  FrameObserver observer) {
    std::string ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    std::unique_ptr<HubSimulator> sim(new HubSimulator());
    Engine& e = *sim->m_engine;

    e.master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!e.master.Valid()) {
        *error = SysError("posix_openpt");
        return nullptr;
    }
    if (::grantpt(e.master.Get()) != 0) {
        *error = SysError("grantpt");
        return nullptr;
    }
    if (::unlockpt(e.master.Get()) != 0) {
        *error = SysError("unlockpt");
        return nullptr;
    }
    char path[128];
    if (const int err = ::ptsname_r(e.master.Get(), path, sizeof path); err != 0) {
        *error = SysError("ptsname_r", err);
        return nullptr;
    }
    sim->m_slavePath = path;
    e.ownSlave = UniqueFd(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!e.ownSlave.Valid()) {
        *error = SysError("open the slave side");
        return nullptr;
    }
    if (!MakeRawLine(e.ownSlave.Get(), error) || !MakeRawLine(e.master.Get(), error)) {
        return nullptr;
    }
    struct stat slave {};
    if (::fstat(e.ownSlave.Get(), &slave) != 0) {
        *error = SysError("fstat the slave side");
        return nullptr;
    }
    e.slaveDevice = slave.st_rdev;
    e.closes = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!e.closes.Valid() ||
        ::inotify_add_watch(e.closes.Get(), path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        *error = SysError("watch the slave side with inotify");
        return nullptr;
    }
    const int flags = ::fcntl(e.master.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(e.master.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = SysError("fcntl O_NONBLOCK");
        return nullptr;
    }
    e.wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!e.wake.Valid()) {
        *error = SysError("eventfd");
        return nullptr;
    }

    sim->m_startTime = Clock::now();
    e.behaviour = behaviour;
    e.observer = std::move(observer);
    e.state.config = FactoryRecord();
    e.state.poweredUpAt = sim->m_startTime + behaviour.powerUpAfter;
    try {
        e.thread = std::thread([&e] { e.Run(); });
    } catch (const std::system_error& ex) {
        *error = std::string("start the engine thread: ") + ex.what();
        return nullptr;
    }
    return sim;
}

HubSimulator::~HubSimulator() {
    if (!m_engine->thread.joinable()) {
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
        m_engine->behaviour = behaviour;
        m_engine->acceptedGets = 0;
    }
    m_engine->Wake();  // the input expiry may have moved
}

Behaviour HubSimulator::GetBehaviour() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->behaviour;
}

void HubSimulator::SetConfig(const HubConfigRecord& record) {
    std::lock_guard lock(m_engine->mutex);
    m_engine->state.config = record;
}

HubConfigRecord HubSimulator::Config() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->state.config;
}

void HubSimulator::PowerCycle() {
    {
        std::lock_guard lock(m_engine->mutex);
        m_engine->PowerCycleLocked(Clock::now());
    }
    m_engine->changed.notify_all();
    m_engine->Wake();
}

bool HubSimulator::ConfigWindowOpen() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->WindowOpen(Clock::now());
}

Clock::time_point HubSimulator::ConfigWindowEnd() const {
    std::lock_guard lock(m_engine->mutex);
    if (m_engine->behaviour.alwaysConfigurable) {
        return Clock::time_point::max();
    }
    return m_engine->state.poweredUpAt + m_engine->behaviour.configWindow;
}

bool HubSimulator::Write(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(m_engine->mutex);
        if (!m_engine->state.masterOpen) {
            return false;
        }
        m_engine->scheduled.emplace(
            Clock::now(),
            Engine::Segment{Bytes(bytes.begin(), bytes.end()), Engine::Origin::kRaw, {}, {}});
        m_engine->state.outputPending += bytes.size();
    }
    m_engine->Wake();
    return true;
}

bool HubSimulator::Flood(uint64_t count) {
    {
        std::lock_guard lock(m_engine->mutex);
        if (!m_engine->state.masterOpen) {
            return false;
        }
        m_engine->floodUnqueued += count;
        m_engine->state.floodRemaining += count;
        m_engine->state.outputPending += count;
    }
    m_engine->Wake();
    return true;
}

void HubSimulator::Vanish() {
    std::unique_lock lock(m_engine->mutex);
    m_engine->vanishRequested = true;
    m_engine->Wake();
    m_engine->changed.wait(lock, [this] { return !m_engine->state.masterOpen; });
}

HubState HubSimulator::State() const {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->state;
}

std::vector<ReceivedFrame> HubSimulator::Frames() const {
    std::lock_guard lock(m_engine->mutex);
    const std::deque<ReceivedFrame>& frames = m_engine->state.frames;
    return {frames.begin(), frames.end()};
}

bool HubSimulator::WaitUntil(const std::function<bool(const HubState&)>& pred,
                             milliseconds timeout) {
    std::unique_lock lock(m_engine->mutex);
    return m_engine->changed.wait_until(lock, Clock::now() + timeout,
                                        [&] { return pred(m_engine->state); });
}

bool HubSimulator::WaitForFrames(size_t count, milliseconds timeout) {
    return WaitUntil([count](const HubState& s) { return s.framesReceived >= count; }, timeout);
}

}  // namespace marovel::hubsim
