// A port the system does not list (the simulated hub's pseudo-terminal, a
// by-id link), named as `marovel --port PATH` names it: listed after the
// system's ports, selected when the window opens, and reached by Read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "hubsim/hub_simulator.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/scripted_user.h"

namespace marovel {
namespace {

// The ports listed, by the paths that Set and Read open.
std::vector<std::string> Items(const QtDialogWindow& window) {
    std::vector<std::string> items;
    for (int i = 0; i < window.GetCount(IDC_PORT); ++i) {
        items.push_back(window.GetLBText(IDC_PORT, i));
    }
    return items;
}

TEST(PortOptionTest, NamedPortIsListedAfterTheSystemsSelectedAtStartAndReadThrough) {
    hubsim::Behaviour behaviour;
    behaviour.alwaysConfigurable = true;
    std::string error;
    auto hub = hubsim::HubSimulator::Start(behaviour, &error);
    ASSERT_NE(hub, nullptr) << error;
    HubConfigRecord config = hubsim::FactoryRecord();
    Put16(config.frameTimeout, 77);
    hub->SetConfig(config);
    const std::string byId = "/tmp/marovel-port-option-" + std::to_string(getpid());
    ASSERT_EQ(symlink(hub->SlavePath().c_str(), byId.c_str()), 0) << std::strerror(errno);

    const std::vector<std::string> system = {"/dev/ttyS0", "/dev/ttyUSB0"};
    const PortListSource ports = WithExtraPorts(
        [&system](std::vector<std::string>& names) {
            names = system;
            return true;
        },
        {hub->SlavePath(), byId});
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    QtDialogWindow window(IDD_MAIN_DIALOG);
    MainDialog dlg(window, *link, ports, hub->SlavePath());
    test::ScriptedUser user;
    ASSERT_TRUE(window.Open(dlg));

    auto* list = qobject_cast<QComboBox*>(window.Control(IDC_PORT));
    const std::vector<std::string> expected = {"/dev/ttyS0", "/dev/ttyUSB0", hub->SlavePath(),
                                               byId};
    EXPECT_EQ(Items(window), expected);
    EXPECT_EQ(window.GetItemText(IDC_PORT), hub->SlavePath());

    QTest::mouseClick(qobject_cast<QAbstractButton*>(window.Control(IDC_READ)), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !user.Boxes().empty(); }, 5000));
    EXPECT_EQ(user.Texts(), std::vector<std::string>{"读取配置信息成功"});
    EXPECT_EQ(qobject_cast<QLineEdit*>(window.Control(IDC_FRAME_TIMEOUT))->text(), "77");

    // Every refresh lists them again, after the system's ports.
    list->showPopup();
    EXPECT_EQ(Items(window), expected);
    list->hidePopup();

    link->Close();
    unlink(byId.c_str());
}

}  // namespace
}  // namespace marovel
