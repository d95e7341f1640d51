#include "config/profile_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>
#include <vector>

#include "config/choice_json.h"
#include "config/json_text.h"
#include "config/profile_keys.h"

namespace marovel {
namespace {

// Parts of a file quoted in a message are cut short, so that a message stays
// one readable line whatever the file holds.
constexpr size_t kQuoteLimit = 40;

std::string Shortened(const std::string& text) {
    if (text.size() <= kQuoteLimit) {
        return text;
    }
    size_t cut = kQuoteLimit - 4;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a character
    }
    return text.substr(0, cut) + "...";
}

// A value as a message shows it: scalars as JSON, containers by their kind.
std::string Describe(const ProfileJson& value) {
    if (value.is_object()) {
        return "an object";
    }
    if (value.is_array()) {
        return value.size() == 1 ? "an array of 1 item"
                                 : "an array of " + std::to_string(value.size()) + " items";
    }
    return Shortened(JsonText(value));
}

// A key as a path shows it: bare when it is a plain word, else quoted.
std::string KeyText(const std::string& key) {
    const bool plain = !key.empty() && key.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789_-") == std::string::npos;
    return plain ? key : Describe(ProfileJson(key));
}

std::string Member(const std::string& path, const std::string& key) {
    return path.empty() ? KeyText(key) : path + "." + KeyText(key);
}

std::string Element(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// The parser keeps the last of two equal keys; a file that gives a field
// twice is refused instead, since either reading could be the one meant.
class DuplicateKeyFinder {
public:
    bool operator()(int, ProfileJson::parse_event_t event, ProfileJson& parsed) {
        using Event = ProfileJson::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                m_levels.push_back({event == Event::array_start, 0, {}, {}});
                break;
            case Event::key: {
                Level& level = m_levels.back();
                level.key = parsed.get<std::string>();
                if (!level.keys.insert(level.key).second && m_first.empty()) {
                    m_first = Member(Path(), level.key);
                }
                break;
            }
            case Event::object_end:
            case Event::array_end:
                m_levels.pop_back();
                CountElement();
                break;
            case Event::value:
                CountElement();
                break;
        }
        return true;
    }

    // The path of the first key given twice; empty when there is none.
    const std::string& First() const { return m_first; }

private:
    struct Level {
        bool array;
        size_t index;  // elements completed, in an array
        std::string key;
        std::set<std::string> keys;
    };

    void CountElement() {
        if (!m_levels.empty() && m_levels.back().array) {
            ++m_levels.back().index;
        }
    }

    // The path of the innermost open container.
    std::string Path() const {
        std::string path;
        for (size_t i = 0; i + 1 < m_levels.size(); ++i) {
            path = m_levels[i].array ? Element(path, m_levels[i].index)
                                     : Member(path, m_levels[i].key);
        }
        return path;
    }

    std::vector<Level> m_levels;
    std::string m_first;
};

// The library's message without its prefix: "line 3, column 14: ...". Bytes
// outside ASCII are shown as \xNN, since the file need not be valid text.
std::string ParseErrorText(const std::string& what) {
    const size_t at = what.find(" at line ");
    std::string detail;
    if (at != std::string::npos) {
        detail = what.substr(at + 4);
    } else {
        const size_t bracket = what.find("] ");
        detail = bracket == std::string::npos ? what : what.substr(bracket + 2);
    }
    std::string text;
    for (const char c : detail) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte < 0x20) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

// The parser takes a NUL byte for the end of the text, as in a C string: a
// NUL between tokens reads as an early end, and one after the value ends
// the parse as if nothing followed. A file is read whole, so the NUL is
// named, and refused like any other byte where it does not belong.
constexpr std::string_view kEndOfInput = "unexpected end of input";
constexpr std::string_view kNulByte = "unexpected NUL byte";

// The parser's message, naming the NUL when the error is at one.
std::string NulNamed(std::string what, std::string_view text, size_t errorByte) {
    if (errorByte >= 1 && errorByte <= text.size() && text[errorByte - 1] == '\0') {
        if (const size_t at = what.find(kEndOfInput); at != std::string::npos) {
            what.replace(at, kEndOfInput.size(), kNulByte);
        }
    }
    return what;
}

// "line 2, column 7" of the byte at offset, as the parser counts them.
std::string PlaceOf(std::string_view text, size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const size_t lastLineEnd = before.rfind('\n');
    const size_t lineStart = lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1;
    const auto lines = std::count(before.begin(), before.end(), '\n');
    return "line " + std::to_string(lines + 1) + ", column " +
           std::to_string(offset - lineStart + 1);
}

std::string ItemsOf(const auto& keys) {
    std::string items;
    for (const std::string_view key : keys) {
        items += (items.empty() ? "" : ", ") + std::string(key);
    }
    return items;
}

std::string ObjectWanted(const std::string& path, const ProfileJson& value) {
    return path + ": " + Describe(value) + " is not an object (keys: " + ItemsOf(kPortKeys) + ")";
}

// Checks one port object and takes its fields into the profile; returns the
// message for its first fault, or nothing.
std::string ReadPort(const ProfileJson& port, const std::string& path, int p, Profile& profile) {
    if (!port.is_object()) {
        return ObjectWanted(path, port);
    }
    for (const auto& [key, value] : port.items()) {
        const std::string where = Member(path, key);
        int list = 0;
        while (list < kListsPerPort && kPortKeys[static_cast<size_t>(list)] != key) {
            ++list;
        }
        if (list == kListsPerPort) {
            return where + ": unknown key (allowed: " + ItemsOf(kPortKeys) + ")";
        }
        const int position = ChoicePosition(list, value);
        if (position == kNotAChoice) {
            return where + ": " + Describe(value) + " is not one of " + ChoiceItems(list);
        }
        const int field = p * kListsPerPort + list;
        SetFieldValue(profile.values, field, position);
        profile.given.set(static_cast<size_t>(field));
    }
    return {};
}

std::string ReadScalar(const ProfileJson& value, const std::string& key, Profile& profile) {
    int s = 0;
    while (kScalarKeys[static_cast<size_t>(s)] != key) {
        ++s;
    }
    const int field = kForwardIntervalField + s;
    int number = 0;
    if (field == kMultiMasterField) {
        if (!value.is_boolean()) {
            return key + ": " + Describe(value) + " is not true or false";
        }
        number = value.get<bool>() ? 1 : 0;
    } else {
        if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
            value.get<int64_t>() > 65535) {
            return key + ": " + Describe(value) + " is not a whole number from 0 to 65535";
        }
        number = static_cast<int>(value.get<int64_t>());
    }
    SetFieldValue(profile.values, field, number);
    profile.given.set(static_cast<size_t>(field));
    return {};
}

std::string ReadDocument(const ProfileJson& document, Profile& profile) {
    if (!document.is_object()) {
        return Describe(document) + " is not an object";
    }
    const std::string format = "\"" + std::string(kProfileFormat) + "\"";
    const auto formatAt = document.find("format");
    if (formatAt == document.end()) {
        return "format: missing (must be " + format + ")";
    }
    if (*formatAt != std::string(kProfileFormat)) {
        return "format: " + Describe(*formatAt) + " is not " + format;
    }
    const std::string version = std::to_string(kProfileVersion);
    const auto versionAt = document.find("version");
    if (versionAt == document.end()) {
        return "version: missing (must be " + version + ")";
    }
    if (!versionAt->is_number_integer() || *versionAt != kProfileVersion) {
        return "version: " + Describe(*versionAt) + " is not supported (supported: " + version +
               ")";
    }

    for (const auto& [key, value] : document.items()) {
        std::string fault;
        if (key == "format" || key == "version") {
            continue;
        } else if (key == "hub_port") {
            fault = ReadPort(value, key, 0, profile);
        } else if (key == "ports") {
            if (!value.is_array() || value.size() != kDistributionPortCount) {
                return "ports: " + Describe(value) +
                       " is not an array of 4 objects (distribution ports 1-4)";
            }
            for (size_t i = 0; i < value.size() && fault.empty(); ++i) {
                fault = ReadPort(value[i], Element(key, i), static_cast<int>(i) + 1, profile);
            }
        } else if (std::find(kScalarKeys.begin(), kScalarKeys.end(), key) != kScalarKeys.end()) {
            fault = ReadScalar(value, key, profile);
        } else {
            return Member("", key) + ": unknown key (allowed: " + ItemsOf(kProfileKeys) + ")";
        }
        if (!fault.empty()) {
            return fault;
        }
    }
    return {};
}

}  // namespace

ProfileReading ReadProfile(std::string_view text, std::string_view fileName) {
    ProfileReading reading;
    const std::string file(fileName);
    DuplicateKeyFinder duplicates;
    ProfileJson document;
    try {
        document = ProfileJson::parse(
            text.begin(), text.end(),
            [&duplicates](int depth, ProfileJson::parse_event_t event, ProfileJson& parsed) {
                return duplicates(depth, event, parsed);
            });
    } catch (const ProfileJson::parse_error& e) {
        reading.error = file + ": " + ParseErrorText(NulNamed(e.what(), text, e.byte));
        return reading;
    } catch (const ProfileJson::exception& e) {
        reading.error = file + ": " + ParseErrorText(e.what());
        return reading;
    }
    // A value parsed whole: a NUL can only follow it.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        reading.error = file + ": " + PlaceOf(text, nul) + ": syntax error while parsing value - " +
                        std::string(kNulByte) + "; expected end of input";
        return reading;
    }
    std::string fault;
    if (document.is_object() && !duplicates.First().empty()) {
        fault = duplicates.First() + ": given twice";
    } else {
        fault = ReadDocument(document, reading.profile);
    }
    if (!fault.empty()) {
        reading.error = file + ": " + fault;
        reading.profile = Profile{};
    }
    return reading;
}

}  // namespace marovel
