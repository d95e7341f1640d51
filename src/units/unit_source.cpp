/*
 * Reads units through one interface from a SQLite file or a server, chosen by the form of the name
 * given. Database work runs inside Guarded, whose text is the error handed back, empty for
 * success. Both kinds of source share FoundOne, so an id search is answered in the same words
 * whichever is open.
 */
#include "units/unit_source.h"

#include <vector>

#include "units/local_unit_db.h"
#include "units/server_unit_db.h"
#include "units/store_error.h"

namespace marovel::units {
namespace {

// Zero or several matches leave unit as it was; a single match is moved out of found.
std::string FoundOne(std::string_view id, std::vector<UnitRecord>& found, UnitRecord& unit) {
    if (found.empty()) {
        return std::string(id) + ": no unit has this id";
    }
    if (found.size() > 1) {
        return std::string(id) + ": several units' ids start with this; give more of it";
    }
    unit = std::move(found.front());
    return {};
}

class LocalSource : public UnitSource {
public:
    // The file is opened during construction, so a failure shows in OpenUnitSource and not at the
    // first query.
    LocalSource(const std::string& path, std::chrono::milliseconds busyTimeout)
        : m_db(path, LocalUnitDb::Mode::kExisting, busyTimeout) {}
    const std::string& Shown() const override { return m_db.Path(); }
    std::string Query(const UnitFilter& filter,
                      const std::function<void(const UnitRecord&)>& each) override {
        return Guarded(m_db.Path(), [&] { m_db.Query(filter, each); });
    }
    std::string Find(std::string_view id, UnitRecord& unit) override {
        std::vector<UnitRecord> found;
        // Two is the smallest limit that still lets FoundOne tell a single match from several.
        const std::string error = Guarded(m_db.Path(), [&] { found = m_db.FindByIdPrefix(id, 2); });
        return error.empty() ? FoundOne(id, found, unit) : error;
    }

private:
    LocalUnitDb m_db;
};

class ServerSource : public UnitSource {
public:
    // m_server and m_timeout are declared before m_db, so both are set when m_db's initialiser
    // uses them. Keep that order.
    ServerSource(const std::string& url, std::chrono::milliseconds timeout)
        : m_server(url), m_timeout(timeout), m_db(m_server, Deadline()) {
        m_db.CheckReadable(Deadline());
    }
    const std::string& Shown() const override { return m_server.Shown(); }
    std::string Query(const UnitFilter& filter,
                      const std::function<void(const UnitRecord&)>& each) override {
        return Scrubbed([&] { m_db.Query(filter, each, Deadline()); });
    }
    std::string Find(std::string_view id, UnitRecord& unit) override {
        std::vector<UnitRecord> found;
        const std::string error = Scrubbed([&] { found = m_db.FindByIdPrefix(id, 2, Deadline()); });
        return error.empty() ? FoundOne(id, found, unit) : error;
    }

private:
    // Worked out anew at each call, so the timeout bounds one operation and not the source's whole
    // life.
    PgDeadline Deadline() const { return {std::chrono::steady_clock::now() + m_timeout, -1}; }
    template <typename Work>
    std::string Scrubbed(Work&& work) {
        // Query and Find both return through here, so their error texts pass Scrub before a caller
        // sees them.
        return m_server.Scrub(Guarded(m_server.Shown(), work));
    }
    ServerUrl m_server;
    std::chrono::milliseconds m_timeout;
    ServerUnitDb m_db;
};

}  // namespace

std::unique_ptr<UnitSource> OpenUnitSource(const std::string& where, std::string& error,
                                           std::chrono::milliseconds busyTimeout,
                                           std::chrono::milliseconds timeout) {
    std::unique_ptr<UnitSource> source;
    if (IsServerUrl(where)) {
        // Labelled "server" and not with the URL, which may hold a password; no ServerSource
        // exists yet to give its shown form.
        error = Guarded("server", [&] { source = std::make_unique<ServerSource>(where, timeout); });
    } else {
        error = Guarded(where, [&] { source = std::make_unique<LocalSource>(where, busyTimeout); });
    }
    return error.empty() ? std::move(source) : nullptr;
}

}  // namespace marovel::units
