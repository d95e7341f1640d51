/*
 * Relays TCP connections on a loopback port to a server and cuts chosen ones just after an INSERT
 * has committed. One thread runs Run, which polls the sockets and calls Relay for each link with
 * something to read; that thread alone uses m_links until it is joined. Arm and Inserts are called
 * from outside, so m_mutex guards the armed count and the list of inserts they share with Relay.
 */
#include "ack_cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marovel::test {
namespace {

// send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an error
// return instead of a SIGPIPE that would end the test process.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AckCuttingProxy::AckCuttingProxy(int serverPort) : m_serverPort(serverPort) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_stop = eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address has port 0, so bind picks a free port and getsockname reads back which one.
    if (m_listener < 0 || m_stop < 0 ||
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        m_failure = std::string("proxy: ") + std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started last, when the sockets and m_port are ready. After a failure there is no thread, and
    // the destructor skips the stop and join.
    m_thread = std::thread([this] { Run(); });
}

AckCuttingProxy::~AckCuttingProxy() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // Makes m_stop readable, which wakes Run from a poll that has no timeout.
        [[maybe_unused]] const ssize_t written = write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    for (Link& link : m_links) {
        Close(link);
    }
    if (m_listener >= 0) {
        close(m_listener);
    }
    if (m_stop >= 0) {
        close(m_stop);
    }
}

// Calls add up: Arm(1) twice cuts two INSERTs.
void AckCuttingProxy::Arm(int count) {
    std::lock_guard lock(m_mutex);
    m_armed += count;
}

std::vector<AckCuttingProxy::Insert> AckCuttingProxy::Inserts() const {
    std::lock_guard lock(m_mutex);
    return m_inserts;
}

void AckCuttingProxy::Close(Link& link) {
    if (link.client >= 0) {
        close(link.client);
    }
    if (link.server >= 0) {
        close(link.server);
    }
    link.client = link.server = -1;
}

bool AckCuttingProxy::Relay(Link& link) {
    // Whatever the client sends goes on as it is.
    pollfd entries[2] = {{link.client, POLLIN, 0}, {link.server, POLLIN, 0}};
    // A zero timeout only asks which side is ready, so the recv calls below do not block the other
    // links.
    if (poll(entries, 2, 0) < 0) {
        return errno == EINTR;
    }
    char buffer[65536];
    if (entries[0].revents != 0) {
        const ssize_t got = recv(link.client, buffer, sizeof buffer, 0);
        if (got <= 0 || !WriteAll(link.server, buffer, static_cast<size_t>(got))) {
            return false;
        }
    }
    if (entries[1].revents == 0) {
        return true;
    }
    const ssize_t got = recv(link.server, buffer, sizeof buffer, 0);
    if (got <= 0) {
        return false;
    }
    link.fromServer.append(buffer, static_cast<size_t>(got));
    // The server's messages: a type byte, then a length that counts itself.
    while (link.fromServer.size() >= 5) {
        // char may be signed; without the cast a length byte of 0x80 or more would be
        // sign-extended.
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(link.fromServer[i]); };
        // For the tag "INSERT 0 30" the length is 4 + 11 + 1 = 16, counting itself and the closing
        // NUL, so the whole message is 17 bytes.
        const size_t length =
            (static_cast<size_t>(byte(1)) << 24) | (byte(2) << 16) | (byte(3) << 8) | byte(4);
        // An incomplete message stays in fromServer until a later call brings the rest.
        if (link.fromServer.size() < 1 + length) {
            break;
        }
        const std::string message = link.fromServer.substr(0, 1 + length);
        link.fromServer.erase(0, 1 + length);
        const char type = message[0];
        if (type == 'C' && message.compare(5, 6, "INSERT") == 0) {
            link.tag = message.substr(5, message.find('\0', 5) - 5);
        }
        if (link.tag.empty()) {
            if (!WriteAll(link.client, message.data(), message.size())) {
                return false;
            }
            continue;
        }
        // From the INSERT's tag on, replies are kept back until ReadyForQuery shows whether the
        // transaction is over.
        link.held += message;
        if (type != 'Z') {
            continue;
        }
        // ReadyForQuery: 'I' idle, so the INSERT's transaction has committed.
        bool cut = false;
        // Inside a transaction the status is not 'I': nothing is counted and the held replies go
        // out below.
        if (message.size() == 6 && message[5] == 'I') {
            std::lock_guard lock(m_mutex);
            cut = m_armed > 0;
            m_armed -= cut ? 1 : 0;
            m_inserts.push_back({link.tag, cut});
        }
        if (cut) {
            // Run closes both sockets on false, and link.held goes with the erased link.
            return false;  // the reply is dropped with the connection
        }
        if (!WriteAll(link.client, link.held.data(), link.held.size())) {
            return false;
        }
        link.held.clear();
        link.tag.clear();
    }
    return true;
}

void AckCuttingProxy::Run() {
    for (;;) {
        // Rebuilt each round: entry 0 is the stop event, 1 the listener, and link i has entries 2
        // + 2i and 3 + 2i, so link 1 has 4 and 5.
        std::vector<pollfd> entries = {{m_stop, POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Link& link : m_links) {
            entries.push_back({link.client, POLLIN, 0});
            entries.push_back({link.server, POLLIN, 0});
        }
        if (poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (entries[0].revents != 0) {
            return;
        }
        const size_t polled = m_links.size();
        // Going backwards, an erase shifts only links already handled, and the lower indexes still
        // match their poll entries.
        for (size_t i = polled; i-- > 0;) {
            const bool ready = entries[2 + 2 * i].revents != 0 || entries[3 + 2 * i].revents != 0;
            if (ready && !Relay(m_links[i])) {
                Close(m_links[i]);
                m_links.erase(m_links.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // New links are added after the relaying, as they have no poll entries until the next
        // round.
        if (entries[1].revents != 0) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = ConnectTo(m_serverPort);
                if (server < 0) {
                    close(client);
                } else {
                    m_links.push_back({client, server, {}, {}, {}});
                }
            }
        }
    }
}

}  // namespace marovel::test
