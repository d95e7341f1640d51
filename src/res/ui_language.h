// The language the window speaks: Chinese (the texts' source language) or
// English. It is chosen once at start-up, before any window exists, from the
// command line (--lang) or else from the user's environment; the templates
// (dialog_templates.cpp) and the table of texts (ui_texts.h) follow it.
#pragma once

#include <optional>
#include <string_view>

namespace marovel {

enum class UiLanguage { kChinese, kEnglish };

void SetUiLanguage(UiLanguage language);
UiLanguage CurrentUiLanguage();

// "zh" or "en" as --lang takes them; nothing for anything else.
std::optional<UiLanguage> ParseUiLanguage(std::string_view name);

// The language of a POSIX locale's messages: the first of LANGUAGE (its
// first entry), LC_ALL, LC_MESSAGES and LANG that is set and not empty
// decides. English names ("en", "en_GB.UTF-8") give English; everything else,
// the C and POSIX locales included, gives Chinese.
UiLanguage UiLanguageFromEnvironment(const char* (*getValue)(const char* name));

// The same, from a Windows UI language identifier (LANGID): English when its
// primary language is English.
UiLanguage UiLanguageFromLangId(unsigned short langId);

}  // namespace marovel
