#include "units/server_url.h"

#include <libpq-fe.h>

#include <memory>

#include "units/store_error.h"

namespace marovel::units {
namespace {

constexpr std::string_view kHidden = "***";

void AddSecret(std::vector<std::string>& secrets, std::string secret) {
    if (!secret.empty()) {
        secrets.push_back(std::move(secret));
    }
}

}  // namespace

bool IsServerUrl(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

ServerUrl::ServerUrl(std::string url) : m_url(std::move(url)) {
    // postgresql://[user[:password]@][host][:port][/db][?key=value&...]
    const size_t scheme = m_url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = std::min(m_url.find_first_of("/?", start), m_url.size());
    const size_t at = m_url.rfind('@', end == 0 ? 0 : end - 1);
    m_shown = m_url;
    if (at != std::string::npos && at >= start) {
        const size_t colon = m_url.find(':', start);
        if (colon != std::string::npos && colon < at) {
            AddSecret(m_secrets, m_url.substr(colon + 1, at - colon - 1));
            m_shown = m_url.substr(0, colon + 1) + std::string(kHidden) + m_url.substr(at);
        }
    }
    // ?password=... anywhere in the query.
    if (const size_t query = m_shown.find('?'); query != std::string::npos) {
        std::string rebuilt = m_shown.substr(0, query + 1);
        std::string_view rest = std::string_view(m_shown).substr(query + 1);
        while (true) {
            const size_t amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            if (pair.starts_with("password=")) {
                AddSecret(m_secrets, std::string(pair.substr(9)));
                rebuilt += "password=" + std::string(kHidden);
            } else {
                rebuilt += pair;
            }
            if (amp == std::string_view::npos) {
                break;
            }
            rebuilt += '&';
            rest = rest.substr(amp + 1);
        }
        m_shown = rebuilt;
    }
    // libpq's view: the password decoded, and whether it takes the URL at all.
    char* failure = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
        PQconninfoParse(m_url.c_str(), &failure), &PQconninfoFree);
    if (!options) {
        std::string reason = failure != nullptr ? failure : "out of memory";
        PQfreemem(failure);
        while (!reason.empty() && reason.back() == '\n') {
            reason.pop_back();
        }
        throw StoreError(m_shown + ": " + Scrub(reason));
    }
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
            AddSecret(m_secrets, option->val);
        }
    }
}

std::string ServerUrl::Scrub(std::string message) const {
    for (const std::string& secret : m_secrets) {
        for (size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + kHidden.size())) {
            message.replace(at, secret.size(), kHidden);
        }
    }
    return message;
}

}  // namespace marovel::units
