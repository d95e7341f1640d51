/*
 * The constructor does the whole set-up: find the binaries, make a scratch folder, run initdb,
 * then pick a port and start. A step that fails leaves its reason in m_failure and returns early,
 * so an object may exist without a server, and callers look at Running() or Failure(). Run() is
 * the one path to the server programs, and like Sql() it clears or fills m_failure each time. Port
 * and folder stay in members, so Stop() followed by Start() brings back the same data at the same
 * address.
 */
#include "support/postgres_server.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/run_program.h"

namespace marovel::test {
namespace {

// A port the kernel reports free now; another program may still take it
// before the server binds it, which Start then reports.
int FreePort(std::string& failure) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failure = std::string("socket: ") + std::strerror(errno);
        return 0;
    }
    // The zeroed address leaves the port at 0, which lets the kernel choose one; getsockname then
    // reads the choice back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        failure = std::string("bind: ") + std::strerror(errno);
    } else {
        port = ntohs(address.sin_port);
    }
    // Closed before the number is returned, since the server could not bind the port while this
    // socket holds it.
    close(fd);
    return port;
}

// A file that cannot be opened gives an empty string, so Run() then leaves out its log section. Of
// a 5000-byte log, the bytes from offset 3000 on are returned.
std::string Tail(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

std::string PostgresServer::BinFolder() {
    std::error_code error;
    std::string best;
    int bestVersion = 0;
    // With an error_code a missing folder ends the loop at once instead of throwing, and the
    // result stays empty.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        // Versions compare as numbers, so 16 beats 9, which a text comparison would reverse. A
        // name without a leading number gives 0 and is passed over.
        const int version = std::atoi(name.c_str());
        const std::string bin = entry.path().string() + "/bin";
        if (version > bestVersion && access((bin + "/initdb").c_str(), X_OK) == 0 &&
            access((bin + "/pg_ctl").c_str(), X_OK) == 0) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

PostgresServer::PostgresServer() : PostgresServer(Options{}) {}

PostgresServer::PostgresServer(Options options) : m_options(options), m_bin(BinFolder()) {
    if (m_bin.empty()) {
        m_failure = kMissingMessage;
        return;
    }
    std::string pattern = "/tmp/marovel-pg-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        m_failure = "mkdtemp: " + std::string(std::strerror(errno));
        return;
    }
    // Set only once mkdtemp has replaced the X's with a real name, so the destructor removes
    // nothing but a folder made here.
    m_scratch = pattern;
    m_home = m_scratch + "/server";
    // As root the server runs as postgres, which must reach its folder.
    if (chmod(m_scratch.c_str(), 0755) != 0 || mkdir(m_home.c_str(), 0700) != 0) {
        m_failure = m_home + ": " + std::strerror(errno);
        return;
    }
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (user == nullptr) {
            m_failure = "running as root, and there is no postgres user to run the server as";
            return;
        }
        // The folder has mode 0700, so without the change of owner the postgres user could not
        // enter it.
        if (chown(m_home.c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_failure = m_home + ": chown: " + std::strerror(errno);
            return;
        }
    }
    if (!Run("initdb", {"-D", m_home + "/data", "-A", "trust", "-U", "marovel", "-E", "UTF8",
                        "--locale=C", "--no-sync"})) {
        return;
    }
    // Each try asks for a new port, because the last one may have been taken meanwhile. After
    // three failed starts m_failure holds the text of the last.
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt) {
        m_port = FreePort(m_failure);
        if (m_port == 0) {
            return;
        }
        if (Start()) {
            return;
        }
    }
}

// An early return in the constructor still leaves a complete object, so this also removes the
// folder of a failed set-up. The server stops first, as its data lives in that folder.
PostgresServer::~PostgresServer() {
    if (m_running) {
        Stop(true);
    }
    if (!m_scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_scratch, ignored);
    }
}

bool PostgresServer::Run(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    argv.push_back(m_bin + "/" + program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Longer than the 60 seconds pg_ctl is given with -t, so pg_ctl normally gives up first and
    // its own message reaches m_failure.
    const ProgramRun run = RunProgram(argv, {}, std::chrono::seconds(120));
    if (run.exitCode == 0) {
        m_failure.clear();
        return true;
    }
    m_failure = program + " failed (exit " + std::to_string(run.exitCode) +
                (run.timedOut ? ", timed out" : "") + "): " + run.failure + run.err + run.out;
    if (const std::string log = Tail(m_home + "/log"); !log.empty()) {
        m_failure += "\nserver log:\n" + log;
    }
    return false;
}

bool PostgresServer::Start() {
    // The -k folder is where Sql() looks for the socket, so the two must name the same path.
    std::string settings = "-p " + std::to_string(m_port) + " -k " + m_home +
                           " -c listen_addresses=127.0.0.1 -c max_connections=60";
    if (!m_options.durable) {
        // Survives the server's own crash (stop immediate), since what it
        // wrote stays in the system's cache; only the machine's would lose
        // it. synchronous_commit stays on: off, a crash loses acknowledged
        // commits.
        settings += " -c fsync=off";
    }
    m_running = Run("pg_ctl", {"-D", m_home + "/data", "-l", m_home + "/log", "-w", "-t", "60",
                               "-o", settings, "start"});
    return m_running;
}

bool PostgresServer::Stop(bool immediate) {
    // When the stop fails m_running stays true, and the destructor tries once more.
    if (!Run("pg_ctl", {"-D", m_home + "/data", "-m", immediate ? "immediate" : "fast", "-w", "-t",
                        "60", "stop"})) {
        return false;
    }
    m_running = false;
    return true;
}

std::string PostgresServer::Url(const std::string& database) const {
    return UrlOnPort(m_port, database);
}

std::string PostgresServer::UrlOnPort(int port, const std::string& database) const {
    return "postgresql://marovel@127.0.0.1:" + std::to_string(port) + "/" + database;
}

// Each call opens its own connection, so session settings, temporary tables and open transactions
// do not carry over to the next. An empty result can mean failure, no rows, a NULL or an empty
// value; only m_failure tells a failure apart.
std::string PostgresServer::Sql(const std::string& database, const std::string& sql) {
    // The socket: the test's own, with no TCP settings that could differ.
    const std::string conninfo =
        "host=" + m_home + " port=" + std::to_string(m_port) + " user=marovel dbname=" + database;
    // libpq wants PQfinish even for a connection that failed, so the pointer is owned before its
    // status is checked.
    std::unique_ptr<PGconn, void (*)(PGconn*)> connection(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
        m_failure = "connect: " + std::string(connection ? PQerrorMessage(connection.get()) : "");
        return {};
    }
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(connection.get(), sql.c_str()),
                                                          &PQclear);
    // libpq reports a null result as PGRES_FATAL_ERROR, so that case takes the failure branch as
    // well.
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        m_failure = sql + ": " + PQresultErrorMessage(result.get());
        return {};
    }
    m_failure.clear();
    if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) {
        return {};
    }
    return PQgetvalue(result.get(), 0, 0);
}

bool PostgresServer::CreateDatabase(const std::string& name) {
    // Goes through the "postgres" database, which initdb creates. The command yields no rows, so
    // success shows only in m_failure.
    Sql("postgres", "CREATE DATABASE \"" + name + "\"");
    return m_failure.empty();
}

}  // namespace marovel::test
