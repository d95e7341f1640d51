/*
 * Reads a station's JSON configuration and fills in the request's options that the command line
 * left open. ApplyStationConfig loads the file through ReadText, parses it, then takes each key in
 * turn: it is looked up in kKeys, its value checked against the key's kind, skipped if the command
 * line gave it, and otherwise stored. The first problem ends the work with a message. Keys are
 * stored as they are met, so after a refusal the request may be partly filled and must not be
 * used.
 */
#include "cli/station_config.h"

#include <cerrno>
#include <cstring>

#include "config/choice_json.h"
#include "config/utf8_file.h"

namespace marovel::cli {
namespace {

// Far more than any station's options; a larger file is something else.
constexpr size_t kLargestConfig = 64 * 1024;

enum class Kind { kText, kTexts, kCount, kFlag };

// Ties a key to the kind of value it takes; the kind drives both the check and the wording of the
// refusal.
struct Key {
    const char* name;
    Kind kind;
};

// A new option needs an entry here and a branch in the chain that stores the values. With the
// entry alone, the key would be accepted and then have no effect.
constexpr Key kKeys[] = {
    {"profile", Kind::kText}, {"port", Kind::kTexts},    {"log", Kind::kText},
    {"count", Kind::kCount},  {"reset", Kind::kFlag},    {"db", Kind::kTexts},
    {"station", Kind::kText}, {"operator", Kind::kText}, {"batch", Kind::kText},
    {"trace", Kind::kText},   {"json", Kind::kFlag},     {"accept-unusual-record", Kind::kFlag},
};

std::string KeyList() {
    std::string list;
    for (const Key& key : kKeys) {
        list += (list.empty() ? "" : ", ") + std::string(key.name);
    }
    return list;
}

std::string KindText(Kind kind) {
    switch (kind) {
        case Kind::kText:
            return "a text";
        case Kind::kTexts:
            return "a text or a list of texts";
        case Kind::kCount:
            return "a whole number above 0";
        case Kind::kFlag:
            return "true or false";
    }
    return {};
}

// The size limit is checked after each chunk, so a huge file or an endless device is given up soon
// after 64 KiB rather than read whole. A file of exactly 65536 bytes still passes.
bool ReadText(const std::string& path, std::string& text, std::string& error) {
    const UniqueCFile file = OpenUniqueFile(path, "rb");
    if (!file) {
        error = path + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, n);
        if (text.size() > kLargestConfig) {
            error = path + ": larger than " + std::to_string(kLargestConfig >> 10) +
                    " KiB, which no station configuration is";
            return false;
        }
        // A short read means the end of the file or an error, and only ferror tells which; without
        // it a file that failed halfway would be taken as complete.
        if (n < sizeof buffer) {
            if (std::ferror(file.get()) != 0) {
                error = path + ": cannot be read: " + std::strerror(errno);
                return false;
            }
            return true;
        }
    }
}

}  // namespace

std::string ApplyStationConfig(const std::string& path,
                               const std::function<bool(std::string_view)>& given,
                               CliRequest& request) {
    std::string text;
    std::string error;
    if (!ReadText(path, text, error)) {
        return error;
    }
    ProfileJson json;
    try {
        json = ProfileJson::parse(text);
    } catch (const ProfileJson::parse_error& e) {
        return path + ": not a station configuration (JSON): " + e.what();
    }
    if (!json.is_object()) {
        return path + ": not a station configuration: a JSON object {...} of provision's options";
    }
    // Plain text operations rather than std::filesystem, whose paths
    // would take these UTF-8 names for the ANSI code page on Windows.
    const size_t slash = path.find_last_of("/\\");
    // The separator stays in the folder, so that joining is plain concatenation:
    // "/etc/marovel/line1.json" and "hub.json" give "/etc/marovel/hub.json". A path without a
    // separator gives an empty folder, and names stay relative to the working directory.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const auto local = [&](const std::string& file) {
        const bool absolute =
            file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':');
        return file == "-" || absolute || file.find("://") != std::string::npos ? file
                                                                                : folder + file;
    };
    for (const auto& [name, value] : json.items()) {
        const Key* key = nullptr;
        for (const Key& k : kKeys) {
            if (name == k.name) {
                key = &k;
            }
        }
        if (key == nullptr) {
            return path + ": unknown key \"" + name + "\" (the keys are " + KeyList() + ")";
        }
        bool fits = false;
        switch (key->kind) {
            case Kind::kText:
                fits = value.is_string() && !value.get<std::string>().empty();
                break;
            case Kind::kTexts:
                // An empty list is refused like an empty text, and one bad item spoils the whole
                // list.
                fits = (value.is_string() && !value.get<std::string>().empty()) ||
                       (value.is_array() && !value.empty());
                if (value.is_array()) {
                    for (const ProfileJson& item : value) {
                        fits = fits && item.is_string() && !item.get<std::string>().empty();
                    }
                }
                break;
            case Kind::kCount:
                // The upper bound keeps the later get<int>() from truncating. 2147483647 is
                // accepted; 2147483648, 0 and 2.5 are refused.
                fits = value.is_number_integer() && value.get<int64_t>() > 0 &&
                       value.get<int64_t>() <= INT32_MAX;
                break;
            case Kind::kFlag:
                fits = value.is_boolean();
                break;
        }
        if (!fits) {
            return path + ": \"" + name + "\" is " + KindText(key->kind);
        }
        // The test comes after the value was checked, so a faulty entry is refused even when the
        // command line overrides it. The profile is looked for in request.files instead of through
        // given.
        if (name == "profile" ? !request.files.empty() : given(name)) {
            continue;  // the command line's wins
        }
        std::vector<std::string> texts;
        if (key->kind == Kind::kTexts) {
            if (value.is_string()) {
                texts.push_back(value.get<std::string>());
            } else {
                for (const ProfileJson& item : value) {
                    texts.push_back(item.get<std::string>());
                }
            }
        }
        if (name == "profile") {
            request.files.push_back(local(value.get<std::string>()));
        } else if (name == "port") {
            // Ports are taken as written, without local(): they name devices, not files beside the
            // configuration.
            request.ports = texts;
        } else if (name == "log") {
            request.log = local(value.get<std::string>());
        } else if (name == "count") {
            request.count = value.get<int>();
        } else if (name == "reset") {
            request.reset = value.get<bool>();
        } else if (name == "db") {
            request.db.clear();
            // Each entry is resolved by itself, so a list can mix a file, which gets the folder,
            // with a server URL, which does not.
            for (const std::string& db : texts) {
                request.db.push_back(local(db));
            }
        } else if (name == "station") {
            request.station = value.get<std::string>();
        } else if (name == "operator") {
            request.operatorName = value.get<std::string>();
        } else if (name == "batch") {
            request.batch = value.get<std::string>();
        } else if (name == "trace") {
            request.trace = local(value.get<std::string>());
        } else if (name == "json") {
            request.json = value.get<bool>();
        } else if (name == "accept-unusual-record") {
            request.acceptUnusual = value.get<bool>();
        }
    }
    return {};
}

}  // namespace marovel::cli
