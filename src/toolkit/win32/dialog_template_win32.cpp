#include "toolkit/win32/dialog_template_win32.h"

#include <commctrl.h>

#include <string>

#include "res/wide_text_win32.h"

namespace marovel {
namespace {

// Predefined window classes, by atom, as a compiled template names them.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kComboBoxClass = 0x0085;

constexpr const wchar_t* kDialogFont = L"MS Shell Dlg";

class TemplateWriter {
public:
    void Word(WORD value) { m_words.push_back(value); }
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Short(int value) { Word(static_cast<WORD>(static_cast<short>(value))); }
    void Text(std::string_view utf8) {
        const std::wstring wide = Utf16(utf8);
        for (wchar_t c : wide) {
            Word(static_cast<WORD>(c));
        }
        Word(0);
    }
    void AlignDword() {
        if (m_words.size() % 2 != 0) {
            Word(0);
        }
    }
    std::vector<WORD> Take() { return std::move(m_words); }

private:
    std::vector<WORD> m_words;
};

WORD ControlClass(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::GroupBox:
        case ControlKind::CheckBox:
            return kButtonClass;
        case ControlKind::DropDownList:
            return kComboBoxClass;
        case ControlKind::Edit:
            return kEditClass;
        case ControlKind::Label:
        case ControlKind::Icon:
            return kStaticClass;
    }
    return kStaticClass;
}

}  // namespace

DWORD ControlStyle(const ControlTemplate& control) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    const uint32_t s = control.style;
    if ((s & kStyleTabStop) != 0)
        style |= WS_TABSTOP;
    if ((s & kStyleGroup) != 0)
        style |= WS_GROUP;
    if ((s & kStyleDisabled) != 0)
        style |= WS_DISABLED;
    switch (control.kind) {
        case ControlKind::PushButton:
            style |= (s & kStyleDefault) != 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
            break;
        case ControlKind::DropDownList:
            // Never CBS_SORT: positions in the lists are the wire format.
            style |= CBS_DROPDOWNLIST;
            if ((s & kStyleVScroll) != 0)
                style |= WS_VSCROLL;
            // The window draws the items: the closed list and the open one
            // show different labels of one item.
            if ((s & kStyleLabelledItems) != 0)
                style |= CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
            break;
        case ControlKind::Edit:
            style |= ES_LEFT;
            if ((s & kStyleAutoHScroll) != 0)
                style |= ES_AUTOHSCROLL;
            if ((s & kStyleDigitsOnly) != 0)
                style |= ES_NUMBER;
            if ((s & kStyleBorder) != 0)
                style |= WS_BORDER;
            break;
        case ControlKind::Label:
            style |= SS_LEFT;
            if ((s & kStyleNoPrefix) != 0)
                style |= SS_NOPREFIX;
            break;
        case ControlKind::GroupBox:
            style |= BS_GROUPBOX;
            break;
        case ControlKind::CheckBox:
            style |= (s & kStyleAutoCheck) != 0 ? BS_AUTOCHECKBOX : BS_CHECKBOX;
            if ((s & kStyleTextLeft) != 0)
                style |= BS_LEFTTEXT;
            break;
        case ControlKind::Icon:
            style |= SS_ICON;
            break;
    }
    return style;
}

std::vector<WORD> BuildDlgTemplate(const DialogTemplate& dialog) {
    TemplateWriter out;
    // The extended form, as a resource compiler writes a DIALOGEX: only
    // there does the shell font style take effect.
    out.Word(1);       // version
    out.Word(0xFFFF);  // extended
    out.Dword(0);      // no help context
    out.Dword(dialog.appWindow ? WS_EX_APPWINDOW : 0);
    // Centred: on the screen for the main window, over its owner for a box.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_CENTER;
    style |= dialog.resizable ? WS_THICKFRAME : DS_MODALFRAME;
    if (dialog.appWindow) {
        style |= WS_VISIBLE;
    }
    if (dialog.shellFont) {
        style |= DS_SHELLFONT;
    }
    out.Dword(style);
    out.Word(static_cast<WORD>(dialog.controls.size()));
    out.Short(0);  // placed by the system
    out.Short(0);
    out.Short(dialog.cx);
    out.Short(dialog.cy);
    out.Word(0);  // no menu
    out.Word(0);  // the dialog class
    out.Text(dialog.caption);
    out.Word(static_cast<WORD>(dialog.fontPointSize));
    out.Word(FW_DONTCARE);
    out.Word(MAKEWORD(FALSE, DEFAULT_CHARSET));  // not italic
    for (const wchar_t* c = kDialogFont; *c != L'\0'; ++c) {
        out.Word(static_cast<WORD>(*c));
    }
    out.Word(0);

    for (const ControlTemplate& control : dialog.controls) {
        out.AlignDword();
        out.Dword(0);  // no help context
        out.Dword(0);
        out.Dword(ControlStyle(control));
        out.Short(control.x);
        out.Short(control.y);
        out.Short(control.cx);
        out.Short(control.cy);
        // IDC_STATIC as 0xFFFF, the identifier such controls have always had.
        out.Dword(static_cast<WORD>(control.id));
        out.Word(0xFFFF);
        out.Word(ControlClass(control.kind));
        if (control.kind == ControlKind::Icon) {
            out.Word(0xFFFF);
            out.Word(static_cast<WORD>(control.iconId));
        } else {
            out.Text(control.text);
        }
        out.Word(0);  // no creation data
    }
    return out.Take();
}

}  // namespace marovel
