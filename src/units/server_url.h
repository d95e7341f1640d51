// The floor's server as the user names it: a postgresql:// (or postgres://)
// URL, which may hold a password (postgresql://user:secret@host/db, or
// ?password=secret). The password is never shown: every text the store
// prints or returns about the server goes through Shown() or Scrub().
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marovel::units {

// Whether the text names a server rather than a file.
bool IsServerUrl(std::string_view text);

class ServerUrl {
public:
    // Checks the URL with libpq's own parser; raises StoreError (without the
    // password) when libpq would refuse it.
    explicit ServerUrl(std::string url);

    const std::string& Url() const { return m_url; }  // for libpq only
    // The URL with each password replaced by ***.
    const std::string& Shown() const { return m_shown; }
    // The message with any appearance of a password (as written, or decoded)
    // replaced by ***.
    std::string Scrub(std::string message) const;

private:
    std::string m_url;
    std::string m_shown;
    std::vector<std::string> m_secrets;
};

}  // namespace marovel::units
