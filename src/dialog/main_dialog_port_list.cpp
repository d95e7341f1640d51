// The port list of the main window: filled afresh from the system's list when
// the window opens, each time the user drops it down and each time the
// system says a port came or went, so the list follows adapters plugged in
// and pulled out while the program runs. The port the user had chosen stays
// chosen while it is listed: a list dropped down and closed without a pick
// (Esc, a click elsewhere) must not lose it, nor must another adapter's
// coming or going. Each entry is the port's path, shown by its short name
// and, in the open list, with what identifies the adapter.
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "res/resource_ids.h"

namespace marovel {

void MainDialog::RefreshPortList() {
    std::vector<std::string> names;
    if (!m_listPorts || !m_listPorts(names)) {
        return;  // a list that cannot be read leaves the port list as it was
    }
    const int selected = m_wnd.GetCurSel(IDC_PORT);
    const std::string chosen = selected >= 0 ? m_wnd.GetLBText(IDC_PORT, selected) : std::string();
    m_wnd.ResetContent(IDC_PORT);
    int again = -1;
    for (const std::string& name : names) {
        PortDetails details = m_describePort ? m_describePort(name) : PortDetails{};
        details.path = name;  // the name listed is the one opened and shown
        const PortLabels labels = LabelsOfPort(details);
        // In the system's order, never sorted.
        const int index = m_wnd.AddLabelledString(IDC_PORT, name, labels.closed, labels.row);
        if (again < 0 && selected >= 0 && name == chosen) {
            again = index;
        }
    }
    // A port that has gone leaves the list without a choice.
    if (again >= 0) {
        m_wnd.SetCurSel(IDC_PORT, again);
    }
}

void MainDialog::OnPortDroppedDown() {
    RefreshPortList();
}

void MainDialog::OnPortsChanged() {
    RefreshPortList();
}

}  // namespace marovel
