// Dialog templates as data: each control with its template order, identifier,
// kind, style, text and position in dialog units. Toolkits build their windows
// from these tables in order, so the template order is also the tab order.
//
// Dialog units derive from the dialog font (9 point): a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth
// of its height (see dialog_units.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace marovel {

enum class ControlKind {
    PushButton,  // a default push button has kStyleDefault
    DropDownList,
    Edit,
    Label,
    GroupBox,
    CheckBox,
    Icon,  // static icon showing the resource named by iconId
};

// Style bits, named after what they do.
enum : uint32_t {
    kStyleTabStop = 1u << 0,
    kStyleGroup = 1u << 1,           // starts a group
    kStyleDisabled = 1u << 2,        // created disabled
    kStyleDefault = 1u << 3,         // the window's default push button
    kStyleVScroll = 1u << 4,         // list with a vertical scroll bar
    kStyleDigitsOnly = 1u << 5,      // edit field accepts digits only from the keyboard
    kStyleAutoHScroll = 1u << 6,     // edit field scrolls horizontally as text is typed
    kStyleBorder = 1u << 7,          // edit field with a border
    kStyleTextLeft = 1u << 8,        // check box with its text to the left of the box
    kStyleNoPrefix = 1u << 9,        // label shows '&' literally
    kStyleAutoCheck = 1u << 10,      // check box toggles itself when clicked
    kStyleLabelledItems = 1u << 11,  // list shows its items by labels (AddLabelledString)
};

struct ControlTemplate {
    ControlKind kind;
    int id;  // IDC_STATIC (-1) for controls without an identifier
    uint32_t style;
    std::string_view text;  // UTF-8
    int x, y, cx, cy;       // dialog units
    int iconId = 0;         // for ControlKind::Icon
};

struct DialogTemplate {
    int id;
    std::string_view caption;  // UTF-8
    int cx, cy;                // client area, dialog units
    int fontPointSize;
    bool resizable;  // sizing border (controls never move when resized)
    bool appWindow;  // has a taskbar button
    std::span<const ControlTemplate> controls;
    // The system's shell dialog font stands in for the named one where the
    // toolkit has one ("MS Shell Dlg" becomes "MS Shell Dlg 2" on Windows).
    bool shellFont = false;
};

// The template with this identifier, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);

// A string resource by identifier; empty when there is none.
std::string_view LoadResourceString(int id);

}  // namespace marovel
