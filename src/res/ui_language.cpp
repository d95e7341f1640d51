/*
 * Holds the current language in one process-wide atomic, Chinese until SetUiLanguage is called,
 * and maps a command-line word, environment variables or a Windows language identifier to a
 * language, which takes effect only once passed to SetUiLanguage.
 */
#include "res/ui_language.h"

#include <atomic>

namespace marovel {
namespace {

std::atomic<UiLanguage> g_language{UiLanguage::kChinese};

// The size test comes first so that name[2] is read only when there is a third character; ':' ends
// the first entry of a list such as "en:fr".
UiLanguage FromLocaleName(std::string_view name) {
    // "en", "en_US", "en_GB.UTF-8", "en@euro"; not "eo" or "enx".
    if (name.starts_with("en") && (name.size() == 2 || name[2] == '_' || name[2] == '.' ||
                                   name[2] == '@' || name[2] == ':')) {
        return UiLanguage::kEnglish;
    }
    return UiLanguage::kChinese;
}

}  // namespace

void SetUiLanguage(UiLanguage language) {
    g_language.store(language, std::memory_order_relaxed);
}

UiLanguage CurrentUiLanguage() {
    return g_language.load(std::memory_order_relaxed);
}

std::optional<UiLanguage> ParseUiLanguage(std::string_view name) {
    if (name == "zh") {
        return UiLanguage::kChinese;
    }
    if (name == "en") {
        return UiLanguage::kEnglish;
    }
    return std::nullopt;
}

UiLanguage UiLanguageFromEnvironment(const char* (*getValue)(const char* name)) {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getValue(variable);
        if (value != nullptr && value[0] != '\0') {
            return FromLocaleName(value);
        }
    }
    return UiLanguage::kChinese;
}

UiLanguage UiLanguageFromLangId(unsigned short langId) {
    constexpr unsigned short kPrimaryEnglish = 0x09;  // LANG_ENGLISH
    // The low ten bits hold the primary language: 0x0809 & 0x3FF is 0x009, so British English
    // counts too.
    return (langId & 0x3FF) == kPrimaryEnglish ? UiLanguage::kEnglish : UiLanguage::kChinese;
}

}  // namespace marovel
