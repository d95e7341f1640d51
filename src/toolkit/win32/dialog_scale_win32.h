// A native dialog laid out at the display's scale as its 100 % layout grown
// in proportion.
//
// The dialog manager converts dialog units with the dialog font's average
// character width at the current scale, rounded to whole pixels, and the
// rounding differs from scale to scale: a 9-point font 7 px wide on average
// at 100 % may be 10 px (not 10.5) at 150 % and 13 px (not 14) at 200 %.
// Texts that just fit their labels at 100 % then break into a second line,
// which a one-line label cuts off. So every control is placed from its
// template with the units of the font at 100 % times the display's scale,
// the way Windows itself scales a dialog moved to a monitor of another
// scale; the font keeps its size at that scale.
//
// Called by Win32DialogWindow as a window is created, before its handlers
// see it.
#pragma once

#include <windows.h>

#include "res/dialog_template.h"

namespace marovel {

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
};

// The base units of a dialog font, as the dialog manager works them out.
DialogBaseUnits BaseUnitsOfFont(HFONT font);

// The display's scale for the window, in dots per inch (96 is 100 %).
int WindowDpi(HWND window);

// Places and sizes the window and its controls (in template order) from
// dialog, and keeps the window centred where it was. Nothing changes at
// 100 %, where the dialog manager's own layout is the reference.
void PlaceAtDisplayScale(HWND window, const DialogTemplate& dialog);

}  // namespace marovel
