/*
 * Runs the handshake and SQL statements over libpq's asynchronous interface, with the socket waits
 * gathered in Wait. A statement is queued by a PQsend call, pushed out by Flush and answered in
 * Collect, which reads until libpq has no more results; only then can the next statement be sent.
 * Errors leave through Fail as exceptions, possibly with a statement half done, which is why the
 * outbox sender discards the connection after one.
 */
#include "units/pg_connection.h"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "units/store_error.h"

namespace marovel::units {
namespace {

// libpq ends its messages with a newline, which would break up the text built around them.
std::string Trimmed(const char* text) {
    std::string trimmed = text != nullptr ? text : "";
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) {
        trimmed.pop_back();
    }
    return trimmed;
}

}  // namespace

std::string PgRow::Text(int column) const {
    return std::string(PQgetvalue(m_result, m_row, column),
                       static_cast<size_t>(PQgetlength(m_result, m_row, column)));
}

// Stays 0 when no number can be read, so NULL, whose text is empty, gives 0. Parsing stops at the
// first other character: "12.5" gives 12.
int64_t PgRow::Integer(int column) const {
    const std::string text = Text(column);
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

PgConnection::PgConnection(const ServerUrl& server, const PgDeadline& deadline) : m_server(server) {
    m_owner.reset(PQconnectStart(server.Url().c_str()));
    m_connection = m_owner.get();
    if (m_connection == nullptr) {
        throw StoreError(server.Shown() + ": cannot connect: out of memory");
    }
    // libpq tells notices ("relation already exists, skipping") on standard
    // error, which belongs to the station's own messages.
    PQsetNoticeProcessor(
        m_connection, [](void*, const char*) {}, nullptr);
    // A connection string libpq cannot parse shows up here already, before any polling.
    if (PQstatus(m_connection) == CONNECTION_BAD) {
        Fail("cannot connect: " + Trimmed(PQerrorMessage(m_connection)));
    }
    for (;;) {
        switch (PQconnectPoll(m_connection)) {
            case PGRES_POLLING_OK:
                // Makes PQflush return with data left over instead of blocking, which Flush relies
                // on.
                if (PQsetnonblocking(m_connection, 1) != 0) {
                    Fail(Trimmed(PQerrorMessage(m_connection)));
                }
                return;
            case PGRES_POLLING_READING:
                Wait(POLLIN, deadline);
                break;
            case PGRES_POLLING_WRITING:
                Wait(POLLOUT, deadline);
                break;
            default:
                Fail("cannot connect: " + Trimmed(PQerrorMessage(m_connection)));
        }
    }
}

void PgConnection::Fail(const std::string& reason) const {
    throw StoreError(m_server.Shown() + ": " + m_server.Scrub(reason));
}

// Returns once the socket is ready for one of the events; a passed deadline, an interrupt or a
// poll error throws.
void PgConnection::Wait(short events, const PgDeadline& deadline) {
    for (;;) {
        // Rounded up, so the last fraction of a millisecond is slept through rather than spun on
        // with zero waits.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline.at - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Fail("no answer in time");
        }
        // The socket is asked for on each turn, since libpq may open another one during the
        // handshake.
        pollfd entries[2] = {{PQsocket(m_connection), events, 0},
                             {deadline.interruptFd, POLLIN, 0}};
        const nfds_t count = deadline.interruptFd >= 0 ? 2 : 1;
        // The cap keeps the value within an int. With 90 s left, poll waits 60 s, returns 0, and
        // the loop goes round for the other 30 s.
        const int ready =
            poll(entries, count, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(std::string("poll: ") + std::strerror(errno));
        }
        // Checked before the socket, so an interrupt wins even when data is ready too.
        if (count == 2 && entries[1].revents != 0) {
            Fail("interrupted");
        }
        if (entries[0].revents != 0) {
            return;  // ready, or hung up: libpq's next call tells which
        }
    }
}

void PgConnection::Flush(const PgDeadline& deadline) {
    for (;;) {
        const int flushed = PQflush(m_connection);
        if (flushed == 0) {
            return;
        }
        if (flushed < 0) {
            Fail(Trimmed(PQerrorMessage(m_connection)));
        }
        Wait(POLLIN | POLLOUT, deadline);
        // The server may be sending while we still send: take it in, or both
        // sides' buffers fill and each waits for the other.
        if (PQconsumeInput(m_connection) == 0) {
            Fail(Trimmed(PQerrorMessage(m_connection)));
        }
    }
}

void PgConnection::Collect(const PgDeadline& deadline,
                           const std::function<void(const PgRow&)>& each) {
    // The first error is kept and thrown only after the remaining results are read, since libpq
    // accepts no new statement before PQgetResult has returned null.
    std::string failure;
    for (;;) {
        // PQgetResult would block while libpq is busy, out of reach of the deadline.
        while (PQisBusy(m_connection) != 0) {
            Wait(POLLIN, deadline);
            if (PQconsumeInput(m_connection) == 0) {
                Fail(Trimmed(PQerrorMessage(m_connection)));
            }
        }
        Result result(PQgetResult(m_connection), &PQclear);
        if (!result) {
            break;
        }
        switch (PQresultStatus(result.get())) {
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK:
            case PGRES_SINGLE_TUPLE:
                // Rows that came before an error have already been passed on, so a caller whose
                // query throws may have seen part of the result.
                if (failure.empty() && each) {
                    for (int row = 0; row < PQntuples(result.get()); ++row) {
                        each(PgRow(result.get(), row));
                    }
                }
                break;
            default:
                if (failure.empty()) {
                    failure = Trimmed(PQresultErrorMessage(result.get()));
                    if (failure.empty()) {
                        failure = Trimmed(PQerrorMessage(m_connection));
                    }
                }
        }
    }
    if (!failure.empty()) {
        Fail(failure);
    }
}

void PgConnection::Execute(std::string_view sql, const PgDeadline& deadline) {
    // A string_view need not end in a null character, which libpq requires.
    const std::string text(sql);
    if (PQsendQuery(m_connection, text.c_str()) == 0) {
        Fail(Trimmed(PQerrorMessage(m_connection)));
    }
    Flush(deadline);
    Collect(deadline, {});
}

void PgConnection::Query(std::string_view sql, const PgParameters& parameters,
                         const PgDeadline& deadline,
                         const std::function<void(const PgRow&)>& each) {
    const std::string text(sql);
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const auto& parameter : parameters) {
        // These pointers borrow from the parameters, which must stay alive until the send call
        // returns. A null pointer is SQL NULL.
        values.push_back(parameter ? parameter->c_str() : nullptr);
    }
    // No types are given, so the server infers them from where each placeholder stands; the final
    // 0 asks for results as text, which PgRow parses.
    if (PQsendQueryParams(m_connection, text.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) == 0) {
        Fail(Trimmed(PQerrorMessage(m_connection)));
    }
    // Rows one at a time: an export of a million units never sits whole in memory.
    if (each) {
        // Has to come straight after the send, before any result is fetched.
        PQsetSingleRowMode(m_connection);  // when refused, all rows come at once: still correct
    }
    Flush(deadline);
    Collect(deadline, each);
}

}  // namespace marovel::units
