/*
 * Translates the window's texts through a constant table keyed by the Chinese text itself, and
 * builds the spoken names of the main dialog's controls. UiText returns a view into the table or
 * into the caller's own text; UiTextLines runs it on each line and joins the results.
 * AccessibleControlName computes the names of the port lists from their identifiers and looks the
 * others up in a second table. The overloads without a language ask CurrentUiLanguage at each
 * call, so a change of language affects the next lookup.
 */
#include "res/ui_texts.h"

#include <array>

#include "res/resource_ids.h"

namespace marovel {
namespace {

// English: plain and short, in the words an installer uses. "&" marks the
// mnemonic of a button or the check box.
constexpr UiTextEntry kTexts[] = {
    // The main window.
    {"关闭", "&Close"},
    {"串口：", "Port:"},
    {"集线口设置", "Hub port"},
    {"波特率", "Baud"},
    {"数据位", "Data bits"},
    {"停止位", "Stop bits"},
    {"校验位", "Parity"},
    {"请正确选择跟设备相连的串口号，设备端接集线口",
     "Choose the PC port that is wired to the hub's hub port"},
    {"注意：", "Note:"},
    // The note on the 3 s window, one line per label.
    {"上电3秒之内设备进入配置", "For 3 s after power-up the hub is in"},
    {"模式，这时可以设置或读取", "configuration mode: Set and Read"},
    {"配置信息，超过3秒，设备", "work only then. After 3 s the hub"},
    {"进入正常工作状态，不能设", "works normally and can no longer"},
    {"置或读取配置信息。", "be set or read."},
    {"分配口1设置", "Distribution port 1"},
    {"分配口2设置", "Distribution port 2"},
    {"分配口3设置", "Distribution port 3"},
    {"分配口4设置", "Distribution port 4"},
    {"集线口转发分配口通道数据之间的间隔时间", "Gap between forwarded frames"},
    {"各串口通道数据帧超时判断时间", "End-of-frame timeout"},
    {"毫秒（最大值10000毫秒）", "ms (at most 10000 ms)"},
    {"毫秒（最大值255毫秒）", "ms (at most 255 ms)"},
    {"设置", "&Set"},
    {"读取", "&Read"},
    {"恢复出厂值", "&Factory values"},
    {"多主多从模式", "&Multi-master mode"},
    {"从站响应超时时间", "Slave response timeout"},
    {"开启多主多从模式后，主站接分配口，从站接集线口",
     "Masters on distribution ports, slaves on the hub port"},
    // The window menu.
    {"关于 Marovel(&A)...", "&About Marovel..."},
    {"保存配置到文件…", "&Save profile to file…"},
    {"从文件载入配置…", "&Load profile from file…"},
    // The About box.
    {"关于 Marovel", "About Marovel"},
    {"Marovel，1.0 版", "Marovel, version 1.0"},
    {"版权所有 © 2026 Marovel", "Copyright © 2026 Marovel"},
    {"确定", "OK"},
    // Boxes.
    {"提示", "Notice"},
    {"询问", "Question"},
    {"是(&Y)", "&Yes"},
    {"否(&N)", "&No"},
    {"串口打开失败，请重试", "Could not open the serial port. Please try again."},
    {"通讯格式配置失败，请重试", "Setting the configuration failed. Please try again."},
    {"配置成功，是否重启设备？", "The configuration is set. Restart the hub now?"},
    {"设备重启完成", "The hub has restarted."},
    {"读取通讯格式配置失败，请重试", "Reading the configuration failed. Please try again."},
    {"读取配置信息成功", "The configuration has been read."},
    {"未选择串口：请在列表中选择与设备集线口相连的串口",
     "No port chosen: choose the port wired to the hub's hub port in the list."},
    {"为重叠读创建事件对象失败", "Could not create the event for overlapped reads"},
    // The profile files.
    {"保存配置到文件", "Save profile to file"},
    {"从文件载入配置", "Load profile from file"},
    {"配置文件保存失败", "The profile could not be saved."},
    {"配置文件有误，未载入", "The profile is not valid and was not loaded."},
    {"配置文件 (*.json)", "Profiles (*.json)"},
    {"所有文件 (*)", "All files (*)"},
    {"所有文件 (*.*)", "All files (*.*)"},
};

// What each list or field is, per port: "分配口3" + " " + "波特率".
struct PortName {
    std::string_view chinese, english;
};
// Indexed by (identifier - IDC_HUB_BAUD) / 4, so the order must stay that of the identifiers: the
// hub port first, then distribution ports 1 to 4.
constexpr std::array<PortName, 5> kPorts = {{{"集线口", "Hub port"},
                                             {"分配口1", "Distribution port 1"},
                                             {"分配口2", "Distribution port 2"},
                                             {"分配口3", "Distribution port 3"},
                                             {"分配口4", "Distribution port 4"}}};
// Indexed by the remainder of the same division, so the order must match the run of baud, data
// bits, stop bits and parity that each port's identifiers follow.
constexpr std::array<PortName, 4> kListNames = {{{"波特率", "baud rate"},
                                                 {"数据位", "data bits"},
                                                 {"停止位", "stop bits"},
                                                 {"校验位", "parity"}}};

// The other controls' names, where their own text or label does not say
// enough.
struct ControlName {
    int id;
    std::string_view chinese, english;
};
constexpr ControlName kControlNames[] = {
    {IDOK, "关闭", "Close"},
    {IDC_PORT, "串口", "Serial port"},
    {IDC_FORWARD_INTERVAL, "集线口转发分配口通道数据之间的间隔时间（毫秒）",
     "Gap between forwarded frames (ms)"},
    {IDC_FRAME_TIMEOUT, "各串口通道数据帧超时判断时间（毫秒）", "End-of-frame timeout (ms)"},
    {IDC_SET, "设置", "Set"},
    {IDC_READ, "读取", "Read"},
    {IDC_RESTORE, "恢复出厂值", "Factory values"},
    {IDC_MULTI_MASTER, "多主多从模式", "Multi-master mode"},
    {IDC_SLAVE_TIMEOUT, "从站响应超时时间（毫秒）", "Slave response timeout (ms)"},
};

}  // namespace

std::span<const UiTextEntry> UiTextTable() {
    return kTexts;
}

// The match is exact, punctuation included: "串口：" is found, while "串口" without the colon comes
// back unchanged. The result may view the caller's own characters, so it must not outlive them.
std::string_view UiText(std::string_view chinese, UiLanguage language) {
    if (language == UiLanguage::kChinese) {
        return chinese;
    }
    for (const UiTextEntry& entry : kTexts) {
        if (entry.chinese == chinese) {
            return entry.english;
        }
    }
    return chinese;
}

std::string_view UiText(std::string_view chinese) {
    return UiText(chinese, CurrentUiLanguage());
}

// Each piece is looked up separately, so a known message followed by a reason from the system has
// its first line translated and the second kept. Line breaks are preserved, a trailing one
// included, and an empty text gives an empty result.
std::string UiTextLines(std::string_view text) {
    std::string out;
    while (true) {
        const size_t end = text.find('\n');
        // On the last line end is npos, and substr then takes all that is left.
        out += UiText(text.substr(0, end));
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        text.remove_prefix(end + 1);
    }
}

std::string AccessibleControlName(int templateId, int controlId, UiLanguage language) {
    // IDOK has an entry in kControlNames as the main window's close button; without this test
    // another template's IDOK would be called "Close" as well.
    if (templateId != IDD_MAIN_DIALOG) {
        return {};
    }
    const bool english = language == UiLanguage::kEnglish;
    constexpr int kFirstList = IDC_HUB_BAUD;
    // Five ports with four lists each take the 20 consecutive identifiers 1001 to 1020. For 1015
    // the offset is 14: 14 / 4 = 3 picks distribution port 3 and 14 % 4 = 2 picks the stop bits.
    if (controlId >= kFirstList && controlId < kFirstList + 20) {
        const PortName& port = kPorts[static_cast<size_t>((controlId - kFirstList) / 4)];
        const PortName& list = kListNames[static_cast<size_t>((controlId - kFirstList) % 4)];
        return english ? std::string(port.english) + " " + std::string(list.english)
                       : std::string(port.chinese) + " " + std::string(list.chinese);
    }
    for (const ControlName& name : kControlNames) {
        if (name.id == controlId) {
            return std::string(english ? name.english : name.chinese);
        }
    }
    // An identifier found in neither place, such as IDC_STATIC, gets an empty name.
    return {};
}

std::string AccessibleControlName(int templateId, int controlId) {
    return AccessibleControlName(templateId, controlId, CurrentUiLanguage());
}

}  // namespace marovel
