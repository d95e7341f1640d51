// One connection to the floor's PostgreSQL server, through libpq's
// non-blocking calls: every wait for the network is a poll with a deadline,
// which also wakes when an interrupt descriptor becomes readable. So the
// outbox sender never hangs on a server that stopped answering, and a store
// being closed stops a wait at once. Failures raise StoreError naming the
// server (password hidden) and the server's reason.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "units/server_url.h"

namespace marovel::units {

struct PgDeadline {
    std::chrono::steady_clock::time_point at;
    int interruptFd = -1;  // readable: give up at once; -1 for none
};

using PgParameters = std::vector<std::optional<std::string>>;  // text; none is NULL

class PgRow {
public:
    PgRow(const PGresult* result, int row) : m_result(result), m_row(row) {}
    bool IsNull(int column) const { return PQgetisnull(m_result, m_row, column) != 0; }
    std::string Text(int column) const;  // "" for NULL
    int64_t Integer(int column) const;

private:
    const PGresult* m_result;
    int m_row;
};

class PgConnection {
public:
    PgConnection(const ServerUrl& server, const PgDeadline& deadline);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Statements without parameters, several at once (DDL, BEGIN, COMMIT).
    void Execute(std::string_view sql, const PgDeadline& deadline);
    // One statement with parameters; each row of its result, as it arrives.
    void Query(std::string_view sql, const PgParameters& parameters, const PgDeadline& deadline,
               const std::function<void(const PgRow&)>& each = {});

private:
    using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;
    void Collect(const PgDeadline& deadline, const std::function<void(const PgRow&)>& each);
    void Flush(const PgDeadline& deadline);
    void Wait(short events, const PgDeadline& deadline);
    [[noreturn]] void Fail(const std::string& reason) const;

    struct Finish {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };

    const ServerUrl& m_server;
    // Owned from the first call, so a constructor that throws halfway
    // through the handshake still closes it.
    std::unique_ptr<PGconn, Finish> m_owner;
    PGconn* m_connection = nullptr;
};

}  // namespace marovel::units
