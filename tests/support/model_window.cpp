/*
 * Plays a dialog window without a screen: control state lives in memory, user actions become calls
 * on the event sink, and time is a virtual clock that moves only when the test or a scripted
 * message box runs it forward. Timers and scheduled tasks share that clock and one order counter,
 * so their order is the same in each run. Bytes from other threads come through a channel that is
 * drained between events. Open must come first, since closed windows pass on no events and take no
 * timers.
 */
#include "support/model_window.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "res/resource_ids.h"
#include "toolkit/window_messages.h"
#include "toolkit/window_rx_sink.h"

namespace marovel {
namespace {

const DialogTemplate& TemplateOrThrow(int templateId) {
    const DialogTemplate* found = FindDialogTemplate(templateId);
    if (found == nullptr) {
        throw std::invalid_argument("no dialog template " + std::to_string(templateId));
    }
    return *found;
}

}  // namespace

ModelWindow::ModelWindow(int templateId) : m_template(TemplateOrThrow(templateId)) {
    for (const ControlTemplate& control : m_template.controls) {
        // Static labels share this one id, so they cannot be told apart and get no state.
        if (control.id == IDC_STATIC) {
            continue;
        }
        Control& state = m_controls[control.id];
        state.kind = control.kind;
        state.text = std::string(control.text);
        state.enabled = (control.style & kStyleDisabled) == 0;
    }
    // The first callback hands hub bytes to the sink while the window is open; the second sets a
    // flag and wakes PumpSends. Both capture this window.
    m_channel = std::make_shared<CrossThreadChannel>(
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            const auto bytes = HubBytesOf(message, wParam, lParam);
            if (bytes && m_open && m_sink != nullptr) {
                m_sink->OnHubBytes(*bytes);
            }
            return 0;
        },
        [this] {
            std::lock_guard lock(m_wakeLock);
            m_wakePending = true;
            m_wake.notify_all();
        });
}

ModelWindow::~ModelWindow() {
    // The channel is shared and may outlive the window its callbacks point to, so it is closed
    // while the window still exists.
    m_channel->Close();
}

void ModelWindow::Open(WindowEventSink& sink) {
    m_sink = &sink;
    // Set before OnInitDialog, because SetTimer does nothing on a closed window and the sink may
    // start timers there.
    m_open = true;
    m_sink->OnInitDialog();
}

// Timers go, but tasks queued with At stay and still run when the clock reaches them. The sink
// pointer stays too; m_open is what stops further events.
void ModelWindow::Destroy() {
    m_open = false;
    m_timers.clear();
    m_channel->Close();
}

// The sink is asked first; returning true means it has handled the command and the default is
// skipped.
void ModelWindow::Notify(int id, ControlNotification code) {
    if (!m_open || m_sink == nullptr || m_sink->OnCommand(id, code)) {
        return;
    }
    // The toolkit's defaults: OK and Cancel end the dialog.
    if (code == ControlNotification::kClicked && (id == IDOK || id == IDCANCEL)) {
        EndDialog(id);
    }
}

void ModelWindow::Click(int id) {
    // Handled before the control lookup, so that cancelling works in a template without a Cancel
    // button.
    if (id == IDCANCEL) {  // Esc or the title-bar close button
        Notify(IDCANCEL, ControlNotification::kClicked);
        return;
    }
    Control& control = ControlAt(id);
    if (!control.enabled) {
        return;
    }
    // The box changes before the notification, so the handler reads the new state.
    if (control.kind == ControlKind::CheckBox) {
        control.check = control.check ? 0 : 1;
    }
    Notify(id, ControlNotification::kClicked);
}

void ModelWindow::DropDown(int id) {
    if (!ControlAt(id).enabled) {
        return;
    }
    Notify(id, ControlNotification::kDroppedDown);
}

void ModelWindow::PortsChanged() {
    if (m_open && m_sink != nullptr) {
        m_sink->OnPortsChanged();
    }
}

void ModelWindow::SystemCommand(unsigned commandId) {
    if (!SystemMenuItemEnabled(commandId)) {
        return;  // a greyed menu item cannot be chosen
    }
    if (m_open && m_sink != nullptr) {
        m_sink->OnSysCommand(commandId, 0);  // the model has no default handling
    }
}

void ModelWindow::Advance(int64_t ms) {
    RunUntil(m_now + ms);
}

// Calls can nest, since a handler may show a message box that runs the clock itself. With a limit
// of 100, a tick at 50 whose box stays open for 200 leaves the clock at 250; taking the maximum
// keeps the outer call from setting it back to 100.
void ModelWindow::RunUntil(int64_t time) {
    DrainSends();
    while (RunNextDue(time)) {
        DrainSends();
    }
    m_now = std::max(m_now, time);
}

// A time already past becomes the present, so the task runs at the next chance and the clock does
// not go back.
void ModelWindow::At(int64_t time, std::function<void()> task) {
    m_tasks.push_back(Task{std::max(time, m_now), m_taskOrder++, std::move(task)});
}

unsigned ModelWindow::TimerPeriod(uintptr_t timerId) const {
    const auto found = m_timers.find(timerId);
    return found == m_timers.end() ? 0 : found->second.period;
}

// Runs at most one event due by the limit and moves the clock to it; false when nothing is due.
bool ModelWindow::RunNextDue(int64_t limit) {
    // The earliest due event; at equal times, the one scheduled first.
    const Timer* timer = nullptr;
    uintptr_t timerId = 0;
    for (const auto& [id, candidate] : m_timers) {
        // A timer whose handler is still running is passed over, so a message box opened there
        // does not enter the same handler again. Other timers still tick.
        if (std::find(m_timersInHandler.begin(), m_timersInHandler.end(), id) !=
            m_timersInHandler.end()) {
            continue;
        }
        if (candidate.due <= limit &&
            (timer == nullptr || candidate.due < timer->due ||
             (candidate.due == timer->due && candidate.generation < timer->generation))) {
            timer = &candidate;
            timerId = id;
        }
    }
    auto task = m_tasks.end();
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if (it->time <= limit && (task == m_tasks.end() || it->time < task->time ||
                                  (it->time == task->time && it->order < task->order))) {
            task = it;
        }
    }
    // Order and generation come from the same counter, so they can be compared: with both due at
    // 100, a task numbered 4 runs before a timer numbered 7.
    const bool taskFirst =
        task != m_tasks.end() && (timer == nullptr || task->time < timer->due ||
                                  (task->time == timer->due && task->order < timer->generation));
    if (taskFirst) {
        // Moved out and erased before it runs, because the task may call At and change the list.
        Task due = std::move(*task);
        m_tasks.erase(task);
        m_now = std::max(m_now, due.time);
        due.run();
        return true;
    }
    if (timer == nullptr) {
        return false;
    }
    m_now = std::max(m_now, timer->due);
    Timer& running = m_timers[timerId];
    // Set up for the next tick before the handler runs, so that a KillTimer or SetTimer made there
    // has the last word.
    running.due += running.period;
    if (running.due < m_now) {
        running.due = m_now;  // ticks missed meanwhile collapse into one
    }
    // A new number puts the next tick behind tasks already queued for the same time.
    running.generation = m_taskOrder++;
    m_timersInHandler.push_back(timerId);
    if (m_open && m_sink != nullptr) {
        m_sink->OnTimer(timerId);
    }
    m_timersInHandler.erase(std::find(m_timersInHandler.begin(), m_timersInHandler.end(), timerId));
    // Looked up again because the handler may have killed the timer. If a timer of period 100
    // ticks at 100 and its box stays open until 550, the next due time of 200 becomes 550: one
    // late tick, not several.
    if (auto after = m_timers.find(timerId); after != m_timers.end() && after->second.due < m_now) {
        after->second.due = m_now;
    }
    return true;
}

void ModelWindow::DrainSends() {
    m_channel->Drain();
}

// Waits in real time for sends from other threads; the virtual clock stays where it is. The
// condition is tested after each drain, without the wake lock held.
bool ModelWindow::PumpSends(std::chrono::milliseconds timeout, const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DrainSends();
        if (pred()) {
            return true;
        }
        std::unique_lock lock(m_wakeLock);
        // The flag keeps a wake that came between the drain and this wait from being lost. On
        // timeout there is one last drain, with the lock released first because the wake callback
        // takes it too.
        if (!m_wake.wait_until(lock, deadline, [this] { return m_wakePending; })) {
            lock.unlock();
            DrainSends();
            return pred();
        }
        m_wakePending = false;
    }
}

// Throws for an id the template does not have, where the index operator would quietly create a
// control.
ModelWindow::Control& ModelWindow::ControlAt(int id) {
    return m_controls.at(id);
}
const ModelWindow::Control& ModelWindow::ControlAt(int id) const {
    return m_controls.at(id);
}

void ModelWindow::ResetContent(int id) {
    Control& control = ControlAt(id);
    control.items.clear();
    control.labels.clear();
    control.selection = -1;
}

int ModelWindow::AddString(int id, std::string_view text) {
    return AddLabelledString(id, text, text, text);
}

// Items and labels grow together and are cleared together, so one index serves both. Returns the
// new row's index.
int ModelWindow::AddLabelledString(int id, std::string_view text, std::string_view closedLabel,
                                   std::string_view rowLabel) {
    Control& control = ControlAt(id);
    control.items.emplace_back(text);
    control.labels.emplace_back(closedLabel, rowLabel);
    return static_cast<int>(control.items.size()) - 1;
}

std::string ModelWindow::ClosedLabel(int id) const {
    const Control& control = ControlAt(id);
    return control.selection < 0 ? std::string() : control.labels[control.selection].first;
}

std::string ModelWindow::RowLabel(int id, int index) const {
    const Control& control = ControlAt(id);
    if (index < 0 || index >= static_cast<int>(control.labels.size())) {
        return {};
    }
    return control.labels[index].second;
}

// An index out of range, such as -1, clears the selection. The sink is not notified of a change
// made here.
int ModelWindow::SetCurSel(int id, int index) {
    Control& control = ControlAt(id);
    if (index < 0 || index >= static_cast<int>(control.items.size())) {
        control.selection = -1;
        return -1;
    }
    control.selection = index;
    return index;
}

int ModelWindow::GetCurSel(int id) const {
    return ControlAt(id).selection;
}

int ModelWindow::GetCount(int id) const {
    return static_cast<int>(ControlAt(id).items.size());
}

std::string ModelWindow::GetLBText(int id, int index) const {
    const Control& control = ControlAt(id);
    if (index < 0 || index >= static_cast<int>(control.items.size())) {
        return {};
    }
    return control.items[index];
}

void ModelWindow::SetItemText(int id, std::string_view text) {
    ControlAt(id).text = std::string(text);
}

std::string ModelWindow::GetItemText(int id) const {
    return ControlAt(id).text;
}

int ModelWindow::GetCheck(int id) const {
    return ControlAt(id).check;
}

void ModelWindow::SetCheck(int id, int state) {
    ControlAt(id).check = state;
}

void ModelWindow::EnableWindow(int id, bool enable) {
    ControlAt(id).enabled = enable;
}

bool ModelWindow::IsWindowEnabled(int id) const {
    return ControlAt(id).enabled;
}

void ModelWindow::SetTimer(uintptr_t timerId, unsigned periodMs) {
    if (!m_open) {
        return;
    }
    // Setting a timer that is already running replaces it and starts its period anew from the
    // present.
    m_timers[timerId] = Timer{periodMs, m_now + periodMs, m_taskOrder++};
}

void ModelWindow::KillTimer(uintptr_t timerId) {
    m_timers.erase(timerId);
}

// Save and open dialogs take their answers from the same queue, in the order they are asked; the
// suggested name is ignored.
std::string ModelWindow::AskSaveFileName(std::string_view title, std::string_view) {
    return AskOpenFileName(title);
}

std::string ModelWindow::AskOpenFileName(std::string_view title) {
    m_fileDialogs.emplace_back(title);
    // With no name queued the answer is an empty path.
    if (m_fileNames.empty()) {
        return {};
    }
    std::string path = std::move(m_fileNames.front());
    m_fileNames.pop_front();
    return path;
}

void ModelWindow::ScriptAnswer(int answer, int64_t delayMs) {
    m_script.emplace_back(answer, delayMs);
}

// A scripted answer is used first. Without one, the answer is IDYES when the type is exactly
// MB_YESNO and IDOK otherwise, with no delay.
int ModelWindow::ShowMessageBox(std::string_view text, std::string_view title, unsigned type) {
    int answer = type == MB_YESNO ? IDYES : IDOK;
    int64_t delay = 0;
    if (!m_script.empty()) {
        std::tie(answer, delay) = m_script.front();
        m_script.pop_front();
    }
    // Kept as an index because another box may be added to the list while this one is open. Its
    // closing time is filled in afterwards.
    const size_t index = m_boxes.size();
    m_boxes.push_back(ShownBox{std::string(text), std::string(title), type, m_now, m_now, answer});
    // While the box is open the window keeps handling timer ticks and sends.
    RunUntil(m_now + delay);
    m_boxes[index].closedAt = m_now;
    return answer;
}

// Does not run the dialog: it records the template, lets the sink initialise and returns IDOK at
// once. An unknown template gives -1 and the sink is not called.
int ModelWindow::DoModal(int templateId, WindowEventSink& sink) {
    if (FindDialogTemplate(templateId) == nullptr) {
        return -1;
    }
    m_modalDialogs.push_back(templateId);
    sink.OnInitDialog();
    return IDOK;
}

void ModelWindow::EndDialog(int code) {
    m_endCode = code;
    Destroy();
}

void ModelWindow::AppendSystemMenuSeparator() {
    // A separator is stored as command 0 with an empty text.
    m_systemMenu.emplace_back(0, std::string());
}

void ModelWindow::AppendSystemMenuItem(unsigned commandId, std::string_view text) {
    m_systemMenu.emplace_back(commandId, std::string(text));
}

// Only disabled commands are kept, so a command counts as enabled until it is turned off, even if
// it was never appended.
void ModelWindow::EnableSystemMenuItem(unsigned commandId, bool enable) {
    if (enable) {
        m_disabledMenuItems.erase(commandId);
    } else {
        m_disabledMenuItems.insert(commandId);
    }
}

bool ModelWindow::SystemMenuItemEnabled(unsigned commandId) const {
    return m_disabledMenuItems.count(commandId) == 0;
}

IconHandle ModelWindow::LoadIconResource(int resourceId) {
    // The address serves only as a handle that is not null; no icon is loaded.
    return resourceId == IDR_MAINFRAME ? static_cast<IconHandle>(&m_template) : nullptr;
}

void ModelWindow::SetIcon(IconHandle icon, bool big) {
    (big ? m_bigIconSet : m_smallIconSet) = icon != nullptr;
}

}  // namespace marovel
