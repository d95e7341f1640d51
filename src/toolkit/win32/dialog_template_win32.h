// A dialog template (res/dialog_template.h) as the in-memory extended
// template (DLGTEMPLATEEX) that CreateDialogIndirectParamW and
// DialogBoxIndirectParamW take: the window's styles (with the shell font
// style where the template asks for it), caption and 9-point "MS Shell Dlg"
// font, then every control in template order (which is the tab order) with
// its class, styles, identifier, text and position in dialog units. The
// dialog manager converts the units with the font, as it does for a
// template compiled into the program.
#pragma once

#include <windows.h>

#include <vector>

#include "res/dialog_template.h"

namespace marovel {

// WORD-aligned template bytes; each item starts on a DWORD boundary of the
// buffer's start, which the vector's allocation aligns.
std::vector<WORD> BuildDlgTemplate(const DialogTemplate& dialog);

// The Win32 styles of one control.
DWORD ControlStyle(const ControlTemplate& control);

}  // namespace marovel
