// A pseudo-terminal pair standing in for a serial port and the device on it.
//
// The slave is the port the link opens (by SlavePath()); the master is the
// device's end, raw so that bytes cross it unchanged. The pair also keeps a
// descriptor of its own on the slave, made raw at 115200 8N1 before any byte
// is written: a slave that is not raw yet echoes and translates what the
// master sends. Through that descriptor a test reads the port's line
// settings and how many bytes wait in its receive queue, without taking any.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace marovel::test {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const char* SlavePath() const { return m_slavePath.c_str(); }
    // The test's own descriptor on the slave.
    int Slave() const { return m_slave; }

    // The device sends bytes (all of them, or the test fails).
    void Send(std::string_view bytes);
    // The device receives up to `count` bytes, waiting at most `timeout` for them.
    std::string Receive(size_t count, std::chrono::milliseconds timeout);
    // The device is unplugged: the master closes and the slave hangs up.
    void Unplug();

    // Bytes waiting in the slave's receive queue.
    uint32_t Queued() const;
    // Waits until at least `count` bytes wait in the receive queue; the
    // kernel moves bytes from master to slave in chunks, behind the write.
    bool WaitQueued(uint32_t count, std::chrono::milliseconds timeout) const;

private:
    int m_master = -1;
    int m_slave = -1;
    int m_arrivals = -1;  // edge-triggered epoll on the slave: one event per arrival
    std::string m_slavePath;
};

// Open descriptors of this process.
int OpenDescriptorCount();

}  // namespace marovel::test
