// Outside text as a terminal should show it: a process name, a USB product
// or serial string, a by-id link or a path is quoted in lines that reach a
// terminal, and such text may hold an escape sequence that moves the
// cursor, recolours the screen or retitles the window, or a line end that
// makes a forged line of the program's own. Every control character (C0,
// DEL, and C1 written in UTF-8) and every byte that is not part of valid
// UTF-8 is shown escaped instead; other text, Chinese included, is kept.
//
//   minicom                     -> minicom
//   ESC [ 2 J, a line end       -> \x1B[2J\n
//   ab, then E4 B8 (cut short)  -> ab\xE4\xB8
//   U+009B (C1 CSI)             -> \u009B
//
// A backslash stays as it is, so that Windows paths read as typed. The
// result holds no control character, so showing it again changes nothing.
// Used by the command-line program's text output; JSON output escapes on
// its own (config/json_text.h).
#pragma once

#include <string>
#include <string_view>

namespace marovel {

std::string TerminalText(std::string_view text);

}  // namespace marovel
