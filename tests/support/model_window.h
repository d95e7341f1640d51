// ModelWindow: a plain in-memory model of a dialog window with a virtual
// clock, implementing WindowToolkit without any window system.
//
// It builds its controls from the same dialog template as the real window
// (identifiers, kinds, initial enabled state) and keeps each control's state:
// list items and selection, text, check state, enabled. Time is virtual and
// moves only when a test advances it: timers fire at their due times in
// order (at most one pending tick per timer, none after a stop), scheduled
// tasks run at theirs. Message boxes record what they showed and answer from
// a script; an answer may take virtual time, during which the clock runs on
// inside the box, as a real nested modal loop would dispatch events.
//
// Sends from real threads (a serial link's reader) reach the window through
// GetSafeHwnd(); they run on the thread that owns the model while it waits
// in PumpSends(), Advance() or a box, and the received bytes they carry
// reach the sink as OnHubBytes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "res/dialog_template.h"
#include "toolkit/cross_thread_channel.h"
#include "toolkit/window_toolkit.h"

namespace marovel {

class ModelWindow : public WindowToolkit {
public:
    struct ShownBox {
        std::string text;
        std::string title;
        unsigned type;     // MB_OK or MB_YESNO
        int64_t shownAt;   // virtual ms
        int64_t closedAt;  // virtual ms
        int answer;
    };

    explicit ModelWindow(int templateId);
    ~ModelWindow() override;

    // Creates the window: runs sink.OnInitDialog(). The window is then open
    // until an IDOK or IDCANCEL reaches the toolkit default, or Destroy().
    void Open(WindowEventSink& sink);
    bool IsOpen() const { return m_open; }
    int EndCode() const { return m_endCode; }
    // Destroys the window: timers end, cross-thread sends return 0 from now on.
    void Destroy();

    // What a user does. Click toggles a check box before it notifies, as an
    // automatic check box does; clicks on disabled controls do nothing.
    void Click(int id);
    void DropDown(int id);
    void SystemCommand(unsigned commandId);  // nothing when its menu item is disabled
    // What the system does when a port comes or goes.
    void PortsChanged();

    // What a list shows: the selected item's closed label (empty without a
    // selection), and an item's row in the open list.
    std::string ClosedLabel(int id) const;
    std::string RowLabel(int id, int index) const;

    // Virtual clock, in milliseconds from the window's creation.
    int64_t Now() const { return m_now; }
    void Advance(int64_t ms);
    void RunUntil(int64_t time);
    // Runs task on the window thread at virtual time `time` (>= Now()).
    void At(int64_t time, std::function<void()> task);
    // Period of a running timer, or 0 when it is stopped.
    unsigned TimerPeriod(uintptr_t timerId) const;

    // Message-box script: the next box is answered with answer after delayMs
    // of virtual time. Without a scripted answer a box answers at once with
    // IDOK (MB_OK) or IDYES (MB_YESNO).
    void ScriptAnswer(int answer, int64_t delayMs = 0);
    // File dialogs: the next one is answered with path (empty: cancelled);
    // without a scripted path a file dialog is cancelled. The titles asked.
    void ScriptFileName(std::string path) { m_fileNames.push_back(std::move(path)); }
    const std::vector<std::string>& FileDialogs() const { return m_fileDialogs; }
    const std::vector<ShownBox>& Boxes() const { return m_boxes; }
    // Templates run through DoModal, in order.
    const std::vector<int>& ModalDialogs() const { return m_modalDialogs; }
    // System-menu items appended; a separator is recorded as command 0 with empty text.
    const std::vector<std::pair<unsigned, std::string>>& SystemMenu() const { return m_systemMenu; }
    bool SystemMenuItemEnabled(unsigned commandId) const;
    bool IconSet(bool big) const { return big ? m_bigIconSet : m_smallIconSet; }

    // Real time: runs sends from other threads as they arrive, until pred()
    // holds or timeout passes. Returns pred().
    bool PumpSends(std::chrono::milliseconds timeout, const std::function<bool()>& pred);

    // WindowToolkit.
    void ResetContent(int id) override;
    int AddString(int id, std::string_view text) override;
    int AddLabelledString(int id, std::string_view text, std::string_view closedLabel,
                          std::string_view rowLabel) override;
    int SetCurSel(int id, int index) override;
    int GetCurSel(int id) const override;
    int GetCount(int id) const override;
    std::string GetLBText(int id, int index) const override;
    void SetItemText(int id, std::string_view text) override;
    std::string GetItemText(int id) const override;
    int GetCheck(int id) const override;
    void SetCheck(int id, int state) override;
    void EnableWindow(int id, bool enable) override;
    bool IsWindowEnabled(int id) const override;
    void SetTimer(uintptr_t timerId, unsigned periodMs) override;
    void KillTimer(uintptr_t timerId) override;
    int ShowMessageBox(std::string_view text, std::string_view title, unsigned type) override;
    std::string AskSaveFileName(std::string_view title, std::string_view suggestedName) override;
    std::string AskOpenFileName(std::string_view title) override;
    int DoModal(int templateId, WindowEventSink& sink) override;
    void EndDialog(int code) override;
    WindowHandle GetSafeHwnd() override { return m_channel; }
    // The same, as the channel it is (tests look at the sends waiting in it).
    const std::shared_ptr<CrossThreadChannel>& Channel() const { return m_channel; }
    bool HasSystemMenu() const override { return true; }
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned commandId, std::string_view text) override;
    void EnableSystemMenuItem(unsigned commandId, bool enable) override;
    IconHandle LoadIconResource(int resourceId) override;
    void SetIcon(IconHandle icon, bool big) override;
    bool IsIconic() const override { return m_iconic; }
    int ClientWidth() const override { return 0; }
    int ClientHeight() const override { return 0; }
    int SystemIconSize() const override { return 32; }
    void DrawIcon(int, int, IconHandle) override {}
    void DefaultPaint() override {}
    void DefaultSysCommand(unsigned, intptr_t) override {}

private:
    struct Control {
        ControlKind kind;
        std::vector<std::string> items;
        std::vector<std::pair<std::string, std::string>> labels;  // closed, row; per item
        int selection = -1;
        std::string text;
        int check = 0;
        bool enabled = true;
    };
    struct Timer {
        unsigned period = 0;
        int64_t due = 0;
        uint64_t generation = 0;
    };
    struct Task {
        int64_t time;
        uint64_t order;
        std::function<void()> run;
    };

    Control& ControlAt(int id);
    const Control& ControlAt(int id) const;
    // A control's notification to the sink, with the toolkit's default for
    // IDOK and IDCANCEL when the sink leaves it.
    void Notify(int id, ControlNotification code);
    // Runs the earliest timer tick or task due at or before `limit`; false when none.
    bool RunNextDue(int64_t limit);
    void DrainSends();

    const DialogTemplate& m_template;
    std::map<int, Control> m_controls;
    WindowEventSink* m_sink = nullptr;
    bool m_open = false;
    int m_endCode = 0;
    bool m_iconic = false;
    bool m_bigIconSet = false;
    bool m_smallIconSet = false;

    int64_t m_now = 0;
    uint64_t m_taskOrder = 0;
    std::map<uintptr_t, Timer> m_timers;
    std::vector<uintptr_t> m_timersInHandler;  // a timer does not tick while its own handler runs
    std::vector<Task> m_tasks;

    std::deque<std::pair<int, int64_t>> m_script;
    std::deque<std::string> m_fileNames;
    std::vector<std::string> m_fileDialogs;
    std::vector<ShownBox> m_boxes;
    std::vector<int> m_modalDialogs;
    std::vector<std::pair<unsigned, std::string>> m_systemMenu;
    std::set<unsigned> m_disabledMenuItems;

    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_wakePending = false;
    std::shared_ptr<CrossThreadChannel> m_channel;
};

}  // namespace marovel
