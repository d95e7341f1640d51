// Adapters plugged in and pulled out while the window is open, as the
// program runs it: the real window on an X server, its list read from the
// system and watched through the system's port monitor, on a fake device
// tree whose uevents reach that monitor (umockdev). The list follows each
// adapter without being dropped down, names each one, keeps the user's
// choice while that port exists, and a chosen port pulled out leaves no
// choice, so that Set says no port is chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "dialog/exchange_notices.h"
#include "dialog/main_dialog.h"
#include "link/port_monitor.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/mock_devices.h"
#include "toolkit/qt/qt_controls.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/event_probe.h"
#include "window_driver/scripted_user.h"

namespace marovel::test {
namespace {

constexpr int kPatienceMs = 5000;

class PortPlugTest : public ::testing::Test {
protected:
    // The program's order: the monitor first, then the window reads its list.
    void Open() {
        monitor = std::make_unique<PortMonitor>();
        ASSERT_GE(monitor->Fd(), 0);
        ASSERT_TRUE(window.Open(probe));
        window.WatchPorts(*monitor);
        window.Dialog()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.Dialog()));
    }

    DropDownList* List() const { return static_cast<DropDownList*>(window.Control(IDC_PORT)); }

    std::vector<std::string> Listed() const {
        std::vector<std::string> listed;
        for (int i = 0; i < window.GetCount(IDC_PORT); ++i) {
            listed.push_back(window.GetLBText(IDC_PORT, i));
        }
        return listed;
    }

    std::string Row(int index) const { return List()->itemText(index).toStdString(); }

    // Waits, running the window's loop, until the list holds these ports.
    bool WaitForList(const std::vector<std::string>& ports) {
        return QTest::qWaitFor([&] { return Listed() == ports; }, kPatienceMs);
    }

    int Changes() const { return probe.Count(EventProbe::Kind::kPortsChanged, 0); }

    MockDevices devices;
    std::unique_ptr<PortMonitor> monitor;  // outlives the window
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    QtDialogWindow window{IDD_MAIN_DIALOG};
    // The program's own list and details: the system's.
    MainDialog dlg{window, *link};
    EventProbe probe{&dlg};
    ScriptedUser user;
};

const MockDevices::Usb kFtdi{"ttyUSB0",  "ftdi_sio",        "0403", "6001",
                             "A50285BI", "FT232R USB UART", "FTDI"};
const MockDevices::Usb kSilabs{"ttyUSB1",     "cp210x", "10c4",
                               "ea60",        "0001",   "CP2102 USB to UART Bridge Controller",
                               "Silicon Labs"};

TEST_F(PortPlugTest, TheOpenListFollowsAdaptersAndAChosenPortPulledOutLeavesNoChoice) {
    devices.AddUsb(kFtdi);
    Open();
    ASSERT_EQ(Listed(), std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 0);
    EXPECT_EQ(List()->ClosedText().toStdString(), "ttyUSB0");
    EXPECT_EQ(Row(0), "ttyUSB0  FT232R USB UART \xC2\xB7 FTDI \xC2\xB7 A50285BI");

    // Plugged in: listed with its names, the choice where it was.
    devices.AddUsb(kSilabs);
    ASSERT_TRUE(WaitForList({"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(Row(1),
              "ttyUSB1  CP2102 USB to UART Bridge Controller \xC2\xB7 Silicon Labs "
              "\xC2\xB7 0001");
    EXPECT_EQ(window.GetItemText(IDC_PORT), "/dev/ttyUSB0");
    EXPECT_EQ(Changes(), 1);

    // The user chooses the new adapter from the keyboard.
    List()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == List(); }));
    QTest::keyClick(List(), Qt::Key_Down);
    ASSERT_EQ(window.GetItemText(IDC_PORT), "/dev/ttyUSB1");
    EXPECT_EQ(List()->ClosedText().toStdString(), "ttyUSB1");

    // Another adapter pulled out: the choice stays with its port.
    devices.Unplug("ttyUSB0");
    ASSERT_TRUE(WaitForList({"/dev/ttyUSB1"}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), 0);
    EXPECT_EQ(window.GetItemText(IDC_PORT), "/dev/ttyUSB1");

    // The chosen one pulled out: no choice, and Set says so.
    devices.Unplug("ttyUSB1");
    ASSERT_TRUE(WaitForList({}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);
    EXPECT_EQ(List()->ClosedText().toStdString(), "");
    EXPECT_EQ(Changes(), 3);
    QTest::mouseClick(window.Control(IDC_SET), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !user.Boxes().empty() && window.IsWindowEnabled(IDC_SET); }, kPatienceMs));
    ASSERT_EQ(user.Boxes().size(), 1u);
    EXPECT_EQ(user.Boxes()[0].text, std::string(kTextOpenFailed) + "\n" + kTextNoPortSelected);
    EXPECT_EQ(user.Boxes()[0].title, kTitleNotice);
    EXPECT_FALSE(link->IsOpen());

    // An adapter plugged in now is listed, but not chosen for the user.
    MockDevices::Usb another = kFtdi;
    another.tty = "ttyUSB2";
    devices.AddUsb(another);
    ASSERT_TRUE(WaitForList({"/dev/ttyUSB2"}));
    EXPECT_EQ(window.GetCurSel(IDC_PORT), -1);
}

// A window that has ended hears nothing more, and the monitor may go after it.
TEST_F(PortPlugTest, AnEndedWindowIsToldNothing) {
    Open();
    window.EndDialog(IDOK);
    devices.AddUsb(kFtdi);
    // Once the monitor has the event waiting, the window's loop has had its
    // chance to read it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            return !monitor->Drain().empty();
        },
        kPatienceMs));
    EXPECT_EQ(Changes(), 0);
    EXPECT_TRUE(Listed().empty());
}

}  // namespace
}  // namespace marovel::test
