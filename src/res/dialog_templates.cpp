// The program's two dialog templates and its string table.
#include <algorithm>
#include <array>
#include <iterator>

#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "res/ui_texts.h"

namespace marovel {
namespace {

// The main window, in template order (= tab order). Each list's and edit
// field's label comes right before it, so that a screen reader names the
// control after it. The four distribution-port
// groups share one shape: group at gx = 7, 91, 175, 259; lists at gx + 28,
// labels at gx + 5.
constexpr ControlTemplate kMainControls[] = {
    {ControlKind::PushButton, IDOK, kStyleTabStop | kStyleDefault, "关闭", 289, 245, 50, 14},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "串口：", 12, 9, 22, 8},
    {ControlKind::DropDownList, IDC_PORT, kStyleTabStop | kStyleVScroll | kStyleLabelledItems, "",
     35, 7, 48, 126},
    {ControlKind::GroupBox, IDC_STATIC, 0, "集线口设置", 132, 25, 81, 75},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "波特率", 137, 39, 22, 8},
    {ControlKind::DropDownList, IDC_HUB_BAUD, kStyleTabStop | kStyleVScroll, "", 160, 37, 48, 126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "数据位", 137, 54, 22, 8},
    {ControlKind::DropDownList, IDC_HUB_DATABITS, kStyleTabStop | kStyleVScroll, "", 160, 53, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "停止位", 137, 69, 22, 8},
    {ControlKind::DropDownList, IDC_HUB_STOPBITS, kStyleTabStop | kStyleVScroll, "", 160, 67, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "校验位", 137, 84, 22, 8},
    {ControlKind::DropDownList, IDC_HUB_PARITY, kStyleTabStop | kStyleVScroll, "", 160, 82, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "请正确选择跟设备相连的串口号，设备端接集线口",
     86, 9, 156, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "注意：", 12, 26, 22, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "上电3秒之内设备进入配置", 12, 38, 80, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "模式，这时可以设置或读取", 12, 49, 83, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "配置信息，超过3秒，设备", 12, 58, 80, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "进入正常工作状态，不能设", 12, 69, 83, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "置或读取配置信息。", 12, 78, 63, 8},
    {ControlKind::GroupBox, IDC_STATIC, 0, "分配口1设置", 7, 165, 81, 75},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "波特率", 12, 179, 22, 8},
    {ControlKind::DropDownList, IDC_P1_BAUD, kStyleTabStop | kStyleVScroll, "", 35, 177, 48, 126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "数据位", 12, 194, 22, 8},
    {ControlKind::DropDownList, IDC_P1_DATABITS, kStyleTabStop | kStyleVScroll, "", 35, 193, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "停止位", 12, 209, 22, 8},
    {ControlKind::DropDownList, IDC_P1_STOPBITS, kStyleTabStop | kStyleVScroll, "", 35, 208, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "校验位", 12, 224, 22, 8},
    {ControlKind::DropDownList, IDC_P1_PARITY, kStyleTabStop | kStyleVScroll, "", 35, 222, 48, 126},
    {ControlKind::GroupBox, IDC_STATIC, 0, "分配口2设置", 91, 165, 81, 75},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "波特率", 96, 179, 22, 8},
    {ControlKind::DropDownList, IDC_P2_BAUD, kStyleTabStop | kStyleVScroll, "", 119, 177, 48, 126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "数据位", 96, 194, 22, 8},
    {ControlKind::DropDownList, IDC_P2_DATABITS, kStyleTabStop | kStyleVScroll, "", 119, 193, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "停止位", 96, 209, 22, 8},
    {ControlKind::DropDownList, IDC_P2_STOPBITS, kStyleTabStop | kStyleVScroll, "", 119, 208, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "校验位", 96, 224, 22, 8},
    {ControlKind::DropDownList, IDC_P2_PARITY, kStyleTabStop | kStyleVScroll, "", 119, 222, 48,
     126},
    {ControlKind::GroupBox, IDC_STATIC, 0, "分配口3设置", 175, 165, 81, 75},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "波特率", 180, 179, 22, 8},
    {ControlKind::DropDownList, IDC_P3_BAUD, kStyleTabStop | kStyleVScroll, "", 203, 177, 48, 126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "数据位", 180, 194, 22, 8},
    {ControlKind::DropDownList, IDC_P3_DATABITS, kStyleTabStop | kStyleVScroll, "", 203, 193, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "停止位", 180, 209, 22, 8},
    {ControlKind::DropDownList, IDC_P3_STOPBITS, kStyleTabStop | kStyleVScroll, "", 203, 208, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "校验位", 180, 224, 22, 8},
    {ControlKind::DropDownList, IDC_P3_PARITY, kStyleTabStop | kStyleVScroll, "", 203, 222, 48,
     126},
    {ControlKind::GroupBox, IDC_STATIC, 0, "分配口4设置", 259, 165, 81, 75},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "波特率", 264, 179, 22, 8},
    {ControlKind::DropDownList, IDC_P4_BAUD, kStyleTabStop | kStyleVScroll, "", 287, 177, 48, 126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "数据位", 264, 194, 22, 8},
    {ControlKind::DropDownList, IDC_P4_DATABITS, kStyleTabStop | kStyleVScroll, "", 287, 193, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "停止位", 264, 209, 22, 8},
    {ControlKind::DropDownList, IDC_P4_STOPBITS, kStyleTabStop | kStyleVScroll, "", 287, 208, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "校验位", 264, 224, 22, 8},
    {ControlKind::DropDownList, IDC_P4_PARITY, kStyleTabStop | kStyleVScroll, "", 287, 222, 48,
     126},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "集线口转发分配口通道数据之间的间隔时间", 27, 106,
     131, 8},
    {ControlKind::Edit, IDC_FORWARD_INTERVAL,
     kStyleTabStop | kStyleBorder | kStyleDigitsOnly | kStyleAutoHScroll, "", 160, 103, 40, 14},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "各串口通道数据帧超时判断时间", 61, 121, 97, 8},
    {ControlKind::Edit, IDC_FRAME_TIMEOUT,
     kStyleTabStop | kStyleBorder | kStyleDigitsOnly | kStyleAutoHScroll, "", 160, 118, 40, 14},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "毫秒（最大值10000毫秒）", 204, 106, 83, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "毫秒（最大值255毫秒）", 204, 120, 75, 8},
    {ControlKind::PushButton, IDC_SET, kStyleTabStop, "设置", 86, 245, 50, 14},
    {ControlKind::PushButton, IDC_READ, kStyleTabStop, "读取", 154, 245, 50, 14},
    {ControlKind::PushButton, IDC_RESTORE, kStyleTabStop, "恢复出厂值", 7, 245, 50, 14},
    {ControlKind::CheckBox, IDC_MULTI_MASTER, kStyleTabStop | kStyleAutoCheck | kStyleTextLeft,
     "多主多从模式", 106, 135, 51, 10},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "从站响应超时时间", 102, 149, 56, 8},
    {ControlKind::Edit, IDC_SLAVE_TIMEOUT,
     kStyleTabStop | kStyleBorder | kStyleDigitsOnly | kStyleAutoHScroll | kStyleDisabled, "", 160,
     147, 40, 14},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "毫秒（最大值10000毫秒）", 204, 148, 83, 8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "开启多主多从模式后，主站接分配口，从站接集线口",
     160, 135, 159, 8},
};

// No text here is in kEnglishPlacements or kListLabels, so InEnglish changes only the words and
// the layout stays. A translation must therefore fit these widths, 114 units for each of the two
// text lines.
constexpr ControlTemplate kAboutControls[] = {
    {ControlKind::Icon, IDC_STATIC, 0, "", 14, 14, 21, 20, IDR_MAINFRAME},
    {ControlKind::Label, IDC_STATIC, kStyleGroup | kStyleNoPrefix, "Marovel，1.0 版", 42, 14, 114,
     8},
    {ControlKind::Label, IDC_STATIC, kStyleGroup, "版权所有 © 2026 Marovel", 42, 26, 114, 8},
    {ControlKind::PushButton, IDOK, kStyleGroup | kStyleTabStop | kStyleDefault, "确定", 113, 41,
     50, 14},
};

// The fields are positional: 346 by 266 units of client area, then font size 9. The content nearly
// fills it: the fourth port group ends at 259 + 81 = 340 and the bottom buttons at 245 + 14 = 259.
// shellFont stays false.
constexpr DialogTemplate kMainDialog{IDD_MAIN_DIALOG,    "Quorbel V1.04",    346,          266, 9,
                                     /*resizable=*/true, /*appWindow=*/true, kMainControls};

// Unlike the main window, this one sets shellFont. Its button ends at 113 + 50 = 163 of 170 units
// across and 41 + 14 = 55 of 62 down.
constexpr DialogTemplate kAboutBox{.id = IDD_ABOUTBOX,
                                   .caption = "关于 Marovel",
                                   .cx = 170,
                                   .cy = 62,
                                   .fontPointSize = 9,
                                   .resizable = false,
                                   .appWindow = false,
                                   .controls = kAboutControls,
                                   .shellFont = true};

// Where English needs more room than Chinese: the controls (named by their
// Chinese text) that move or widen. Everything else keeps its place.
struct EnglishPlacement {
    // Compared byte for byte with the template's text, so a reworded label in kMainControls needs
    // the same change here; otherwise it silently keeps its Chinese position. An entry whose text
    // several controls share would put them all in one spot.
    std::string_view chinese;
    int x, y, cx, cy;
};
// Labels before the edit fields grow leftwards: the forwarding label goes from 27 + 131 to 12 +
// 146, both ending at 158, just short of its edit field at 160. The five note lines end at 12 +
// 116 = 128, before the hub group at 132, and the widest text ends at 86 + 253 = 339, inside the
// window's 346.
constexpr EnglishPlacement kEnglishPlacements[] = {
    {"请正确选择跟设备相连的串口号，设备端接集线口", 86, 9, 253, 8},
    {"上电3秒之内设备进入配置", 12, 38, 116, 8},
    {"模式，这时可以设置或读取", 12, 48, 116, 8},
    {"配置信息，超过3秒，设备", 12, 58, 116, 8},
    {"进入正常工作状态，不能设", 12, 68, 116, 8},
    {"置或读取配置信息。", 12, 78, 116, 8},
    {"集线口转发分配口通道数据之间的间隔时间", 12, 106, 146, 8},
    {"各串口通道数据帧超时判断时间", 12, 121, 146, 8},
    {"恢复出厂值", 7, 245, 70, 14},
    {"多主多从模式", 70, 135, 87, 10},
    {"从站响应超时时间", 70, 149, 88, 8},
    {"开启多主多从模式后，主站接分配口，从站接集线口", 160, 135, 179, 8},
};

// The per-port list labels widen and their lists move right by as much.
constexpr int kEnglishListLabelExtra = 8;
// Matched as whole texts. The port list's own label, 串口：, is not among them and keeps its width,
// as its list keeps its place.
constexpr std::string_view kListLabels[] = {"波特率", "数据位", "停止位", "校验位"};

// Works on a copy, so the Chinese table stays as it is. A control listed in kEnglishPlacements
// takes its full English rectangle; the format labels and lists are then adjusted relative to
// where they stand. No text is in both tables, so no control is changed twice.
ControlTemplate InEnglish(ControlTemplate control) {
    // Kept before the text is overwritten: both lookups below match the Chinese words, not the
    // translation.
    const std::string_view chinese = control.text;
    control.text = UiText(chinese, UiLanguage::kEnglish);
    for (const EnglishPlacement& p : kEnglishPlacements) {
        if (p.chinese == chinese) {
            control.x = p.x;
            control.y = p.y;
            control.cx = p.cx;
            control.cy = p.cy;
        }
    }
    const bool listLabel = control.kind == ControlKind::Label &&
                           std::ranges::find(kListLabels, chinese) != std::end(kListLabels);
    // Selects by exclusion: a new drop-down list in either template would be shifted too unless it
    // is excluded here like the port list.
    const bool formatList = control.kind == ControlKind::DropDownList && control.id != IDC_PORT;
    if (listLabel) {
        control.cx += kEnglishListLabelExtra;
    } else if (formatList) {
        // The hub's baud label grows from 22 to 30 units and ends at 167, so its list starts at
        // 168 instead of 160. Narrowed from 48 to 40, the list keeps its right edge at 208; at
        // full width it would reach 216, past the group box that ends at 213.
        control.x += kEnglishListLabelExtra;
        control.cx -= kEnglishListLabelExtra;
    }
    return control;
}

// N comes from the table itself, so the English copy has the same number of controls in the same
// order, and with it the same tab order.
template <size_t N>
std::array<ControlTemplate, N> InEnglish(const ControlTemplate (&controls)[N]) {
    std::array<ControlTemplate, N> english{};
    std::ranges::transform(controls, english.begin(),
                           [](const ControlTemplate& c) { return InEnglish(c); });
    return english;
}

// The span does not own the controls, so the caller must keep the array alive as long as the
// returned template is used. Size, font and flags are carried over, so the English layout has to
// fit the Chinese client area.
DialogTemplate InEnglish(DialogTemplate dialog, std::span<const ControlTemplate> controls) {
    dialog.caption = UiText(dialog.caption, UiLanguage::kEnglish);
    dialog.controls = controls;
    return dialog;
}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid;
// C++ initialises such statics once even when threads race.
const DialogTemplate& EnglishMainDialog() {
    // Has to be static and come before dialog, which holds a span into it; an automatic array
    // would leave that span dangling after the return.
    static const auto controls = InEnglish(kMainControls);
    static const DialogTemplate dialog = InEnglish(kMainDialog, controls);
    return dialog;
}

// Has its own pair of statics, so asking for one dialog does not build the other's table.
const DialogTemplate& EnglishAboutBox() {
    static const auto controls = InEnglish(kAboutControls);
    static const DialogTemplate dialog = InEnglish(kAboutBox, controls);
    return dialog;
}

}  // namespace

// The result points to static data and must not be freed. The language is read on each call, so a
// later call may return the other version, while a pointer already handed out still describes the
// earlier one.
const DialogTemplate* FindDialogTemplate(int id) {
    const bool english = CurrentUiLanguage() == UiLanguage::kEnglish;
    switch (id) {
        case IDD_MAIN_DIALOG:
            return english ? &EnglishMainDialog() : &kMainDialog;
        case IDD_ABOUTBOX:
            return english ? &EnglishAboutBox() : &kAboutBox;
        default:
            return nullptr;
    }
}

// An unknown id gives a default view whose data() is null, so a caller that needs a C string has
// to check for empty first.
std::string_view LoadResourceString(int id) {
    switch (id) {
        case IDS_ABOUTBOX:
            return UiText("关于 Marovel(&A)...");
        case IDS_SAVEPROFILE:
            return UiText("保存配置到文件…");
        case IDS_LOADPROFILE:
            return UiText("从文件载入配置…");
        default:
            return {};
    }
}

}  // namespace marovel
