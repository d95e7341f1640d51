// The table of the window's texts: each Chinese text (the source language)
// with its English version. The toolkits pass every text they show (control
// texts, box texts and titles, menu items, file-type names) through here, so
// that one table serves the Qt and the Win32 window alike; with Chinese
// chosen every text comes back unchanged.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "res/ui_language.h"

namespace marovel {

struct UiTextEntry {
    std::string_view chinese;
    std::string_view english;
};

// Every entry of the table, for checks that walk it.
std::span<const UiTextEntry> UiTextTable();

// The text in the given language (the current one by default). Texts that
// are not in the table (port names, numbers, the system's own messages) come
// back as they are.
std::string_view UiText(std::string_view chinese, UiLanguage language);
std::string_view UiText(std::string_view chinese);

// A box text of several lines (a message, then the reason): each line on its
// own.
std::string UiTextLines(std::string_view text);

// What a screen reader calls a control of a dialog template (by identifier),
// such as "分配口3 波特率" or "Distribution port 3 baud rate"; empty where
// the control's own text says it (the About box's button).
std::string AccessibleControlName(int templateId, int controlId, UiLanguage language);
std::string AccessibleControlName(int templateId, int controlId);

}  // namespace marovel
