#include "units/sqlite_handle.h"

#include <cstdio>

#include "units/store_error.h"

namespace marovel::units {

SqliteConnection::SqliteConnection(const std::string& path, bool create,
                                   std::chrono::milliseconds busyTimeout)
    : m_path(path), m_busyTimeout(busyTimeout) {
    // No shared cache, no URI names: a path is a path. NOMUTEX: the owner
    // serialises its calls.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int opened = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (m_db == nullptr) {
        throw StoreError(path + ": cannot be opened: out of memory");
    }
    if (opened != SQLITE_OK) {
        const std::string reason = sqlite3_errmsg(m_db);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw StoreError(path + ": cannot be opened: " + reason);
    }
    sqlite3_busy_timeout(m_db, static_cast<int>(busyTimeout.count()));
}

SqliteConnection::~SqliteConnection() {
    // v2: statements still open would keep the handle alive rather than
    // fail the close; every statement here has an owner that finalises it.
    sqlite3_close_v2(m_db);
}

void SqliteConnection::Execute(const char* sql) {
    if (const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); code != SQLITE_OK) {
        Fail(code);
    }
}

int64_t SqliteConnection::Integer(const char* sql) {
    SqliteStatement statement(*this, sql);
    return statement.Step() ? statement.Integer(0) : 0;
}

std::string SqliteConnection::Text(const char* sql) {
    SqliteStatement statement(*this, sql);
    return statement.Step() ? statement.Text(0) : std::string();
}

void SqliteConnection::Fail(int code) const {
    const std::string reason = sqlite3_errmsg(m_db);
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: {
            char waited[32];
            std::snprintf(waited, sizeof waited, "%g", m_busyTimeout.count() / 1000.0);
            throw StoreError(m_path + ": locked by another program (waited " + waited +
                             " s): " + reason);
        }
        case SQLITE_NOTADB:
            throw StoreError(m_path + ": not a Marovel unit database (" + reason + ")");
        case SQLITE_CORRUPT:
            throw StoreError(m_path + ": the unit database is damaged (" + reason + ")");
        default:
            throw StoreError(m_path + ": " + reason);
    }
}

SqliteStatement::SqliteStatement(SqliteConnection& connection, std::string_view sql)
    : m_connection(connection) {
    const int code =
        sqlite3_prepare_v3(connection.Handle(), sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
    if (code != SQLITE_OK) {
        connection.Fail(code);
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

void SqliteStatement::Bind(int index, int64_t value) {
    if (const int code = sqlite3_bind_int64(m_statement, index, value); code != SQLITE_OK) {
        m_connection.Fail(code);
    }
}

void SqliteStatement::Bind(int index, const std::optional<std::string_view>& text) {
    const int code = text ? sqlite3_bind_text(m_statement, index, text->data(),
                                              static_cast<int>(text->size()), SQLITE_TRANSIENT)
                          : sqlite3_bind_null(m_statement, index);
    if (code != SQLITE_OK) {
        m_connection.Fail(code);
    }
}

void SqliteStatement::Bind(int index, std::optional<std::span<const uint8_t>> blob) {
    const int code = blob ? sqlite3_bind_blob(m_statement, index, blob->data(),
                                              static_cast<int>(blob->size()), SQLITE_TRANSIENT)
                          : sqlite3_bind_null(m_statement, index);
    if (code != SQLITE_OK) {
        m_connection.Fail(code);
    }
}

bool SqliteStatement::Step() {
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // The error is also left on the statement until it is reset; take the
    // connection's message first, then leave the statement ready again.
    try {
        m_connection.Fail(code);
    } catch (...) {
        sqlite3_reset(m_statement);
        throw;
    }
}

void SqliteStatement::Reset() {
    sqlite3_reset(m_statement);  // its result repeats the last step's, already reported
    sqlite3_clear_bindings(m_statement);
}

int64_t SqliteStatement::Integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string SqliteStatement::Text(int column) const {
    const auto* text = sqlite3_column_text(m_statement, column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(m_statement, column)));
}

bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::span<const uint8_t> SqliteStatement::Blob(int column) const {
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(m_statement, column));
    if (blob == nullptr) {
        return {};
    }
    return {blob, static_cast<size_t>(sqlite3_column_bytes(m_statement, column))};
}

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : m_connection(connection) {
    connection.Execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (m_open) {
        // Fails only when SQLite has already rolled back itself (a full disk,
        // an I/O error): then there is nothing left to undo.
        sqlite3_exec(m_connection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SqliteTransaction::Commit() {
    m_connection.Execute("COMMIT");
    m_open = false;
}

}  // namespace marovel::units
