// A small owner of SQLite's connection and statement handles. Every call is
// checked; a failure raises StoreError with the database's path and
// SQLite's own reason. A connection is used by one thread at a time: its
// owner (LocalUnitDb) is never shared without a lock.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marovel::units {

class SqliteConnection {
public:
    // Opens read-write; with `create` a missing file is made.
    SqliteConnection(const std::string& path, bool create, std::chrono::milliseconds busyTimeout);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* Handle() const { return m_db; }
    const std::string& Path() const { return m_path; }
    std::chrono::milliseconds BusyTimeout() const { return m_busyTimeout; }

    // Runs statements without parameters or results (DDL, BEGIN, COMMIT).
    void Execute(const char* sql);
    // The first column of the first row of a statement without parameters.
    int64_t Integer(const char* sql);
    std::string Text(const char* sql);

    // Raises the failure of the last call on this connection, in the user's
    // words: "PATH: locked by another program (waited 5 s)", "PATH: not a
    // Marovel unit database (file is not a database)", "PATH: <reason>".
    [[noreturn]] void Fail(int code) const;

private:
    sqlite3* m_db = nullptr;
    std::string m_path;
    std::chrono::milliseconds m_busyTimeout;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteConnection& connection, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1, as SQLite counts them. Empty optional: NULL.
    void Bind(int index, int64_t value);
    void Bind(int index, const std::optional<std::string_view>& text);
    void Bind(int index, std::optional<std::span<const uint8_t>> blob);

    // The next row (true) or the end (false).
    bool Step();
    // Clears the bindings and makes the statement ready to run again.
    void Reset();

    int64_t Integer(int column) const;
    std::string Text(int column) const;  // "" for NULL
    bool IsNull(int column) const;
    std::span<const uint8_t> Blob(int column) const;  // empty for NULL

private:
    SqliteConnection& m_connection;
    sqlite3_stmt* m_statement = nullptr;
};

// A write transaction (BEGIN IMMEDIATE, so that a busy file is waited for at
// the start, never half-way), rolled back unless committed.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteConnection& connection);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void Commit();

private:
    SqliteConnection& m_connection;
    bool m_open = true;
};

}  // namespace marovel::units
