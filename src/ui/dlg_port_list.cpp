// The port list of the main window: filled afresh from the system's list when
// the window opens and each time the user drops it down, so ports that come
// and go while the program runs are listed or gone at the next look.
#include <string>
#include <vector>

#include "res/resource_ids.h"
#include "ui/marovel_dlg.h"

namespace marovel {

void CMarovelDlg::RefreshPortList() {
    std::vector<std::string> names;
    if (!m_listPorts || !m_listPorts(names)) {
        return;  // a list that cannot be read leaves the port list as it was
    }
    m_wnd.ResetContent(IDC_PORT);
    for (const std::string& name : names) {
        m_wnd.AddString(IDC_PORT, name);  // in the system's order, never sorted
    }
}

void CMarovelDlg::OnCbnDropdownPort() {
    RefreshPortList();
}

}  // namespace marovel
