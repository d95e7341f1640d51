// A PostgreSQL server of the test's own: initdb into a scratch folder, then
// pg_ctl starts it listening on a Unix socket in that folder and on a free
// TCP port of 127.0.0.1, and waits until it takes connections; it is
// stopped, and the folder removed, when the object goes. Its superuser is
// "marovel", trusted without a password.
//
// The server binaries come from Debian's postgresql package; initdb refuses
// to run as root, so as root they run as the postgres user (runuser), in a
// folder that user owns. Tests skip, with kMissingMessage, only when the
// binaries are not installed; any other failure is reported by Failure().
// Used by the store's tests and its benchmark.
#pragma once

#include <string>
#include <vector>

namespace marovel::test {

class PostgresServer {
public:
    static constexpr const char* kMissingMessage =
        "PostgreSQL server binaries not found (install the postgresql package: scripts/setup.sh)";
    // The newest /usr/lib/postgresql/N/bin holding initdb and pg_ctl; "" when none.
    static std::string BinFolder();

    struct Options {
        bool durable =
            false;  // fsync on, as a production server runs; off survives only its own crash
    };
    PostgresServer();
    explicit PostgresServer(Options options);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Why the server could not be made, started or stopped; "" when all went well.
    const std::string& Failure() const { return m_failure; }
    bool Running() const { return m_running; }

    // Stops it (fast: clients cut off, or immediate: as if it crashed) and
    // starts it again on the same port and data. False with Failure() set.
    bool Stop(bool immediate = false);
    bool Start();

    int Port() const { return m_port; }
    // postgresql://marovel@127.0.0.1:PORT/DATABASE
    std::string Url(const std::string& database = "postgres") const;
    std::string UrlOnPort(int port, const std::string& database) const;

    // Runs SQL as the superuser in the database; the first column of the
    // first row, or "" with Failure() set when it failed.
    std::string Sql(const std::string& database, const std::string& sql);
    // A new database; false with Failure() set.
    bool CreateDatabase(const std::string& name);

private:
    bool Run(const std::string& program, const std::vector<std::string>& arguments);
    Options m_options;
    std::string m_bin;
    std::string m_scratch;
    std::string m_home;  // the server's folder: data, socket, log
    int m_port = 0;
    bool m_running = false;
    std::string m_failure;
};

}  // namespace marovel::test
