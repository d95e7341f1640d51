// A TCP relay between a client and a PostgreSQL server that can lose an
// acknowledgement: once armed, it lets an INSERT reach the server and be
// committed, then closes both sides instead of passing the server's reply
// on. The client sees its connection lost during the request and cannot
// know that the server committed; the server holds the rows.
//
// It reads the server's side as the protocol frames it (a type byte and a
// length), so clients must connect with sslmode=disable and
// gssencmode=disable. The reply of a command that ends outside a
// transaction (ReadyForQuery 'I') after an INSERT is the one it drops; a
// reply inside a transaction is passed on whole.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marovel::test {

class AckCuttingProxy {
public:
    explicit AckCuttingProxy(int serverPort);
    ~AckCuttingProxy();
    AckCuttingProxy(const AckCuttingProxy&) = delete;
    AckCuttingProxy& operator=(const AckCuttingProxy&) = delete;

    int Port() const { return m_port; }
    const std::string& Failure() const { return m_failure; }

    // The next `count` committed INSERTs lose their acknowledgement.
    void Arm(int count);
    // The server's tags of every committed INSERT it saw ("INSERT 0 30"),
    // each with whether its acknowledgement was dropped.
    struct Insert {
        std::string tag;
        bool cut;
    };
    std::vector<Insert> Inserts() const;

private:
    struct Link {
        int client;
        int server;
        std::string fromServer;  // bytes not yet framed
        std::string held;        // framed replies held since an INSERT's tag
        std::string tag;
    };
    void Run();
    bool Relay(Link& link);  // false: the link is over
    void Close(Link& link);

    int m_serverPort;
    int m_listener = -1;
    int m_stop = -1;
    int m_port = 0;
    std::string m_failure;
    mutable std::mutex m_mutex;
    int m_armed = 0;
    std::vector<Insert> m_inserts;
    std::vector<Link> m_links;  // the relay thread's
    std::thread m_thread;
};

}  // namespace marovel::test
