// The main window as a window manager sees it, on a real X server: a normal
// top-level window with a taskbar button, neither a dialog nor modal nor
// transient for another window; the About box and the message boxes are
// dialogs that belong to it. Its loop still ends the ways it always has.
//
// Runs on the xcb platform under xvfb-run (ctest starts it so); the window
// properties are read through a connection of the test's own.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "toolkit/window_messages.h"

namespace marovel::test {
namespace {

// A client of the X server beside Qt's, as a window manager is.
class XClient {
public:
    XClient() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XClient() { xcb_disconnect(m_connection); }  // also after a failed connect
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool Connected() const { return xcb_connection_has_error(m_connection) == 0; }

    xcb_atom_t Atom(const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // The 32-bit values of a property (atoms, window ids); empty when the
    // window has no such property.
    std::vector<uint32_t> Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(m_connection, 0, window, property, type, 0, 1024);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
            values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
        }
        return values;
    }

    // What a window manager sends when the user presses the title bar's
    // close button or Alt+F4.
    void AskToClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t* m_connection;
};

// What the window manager learns about one window.
struct WindowRole {
    std::vector<uint32_t> types;         // _NET_WM_WINDOW_TYPE
    std::vector<uint32_t> states;        // _NET_WM_STATE
    std::vector<uint32_t> transientFor;  // WM_TRANSIENT_FOR
};

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
        ASSERT_TRUE(x.Connected());
    }
    void TearDown() override { QtDialogWindow::SetModalObserver({}); }

    static xcb_window_t Id(const QWidget& window) {
        return static_cast<xcb_window_t>(window.winId());
    }

    // Read once the window is on screen: Qt has then sent all it sets at mapping.
    WindowRole RoleOf(QWidget& window) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return WindowRole{x.Property(Id(window), x.Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM),
                          x.Property(Id(window), x.Atom("_NET_WM_STATE"), XCB_ATOM_ATOM),
                          x.Property(Id(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW)};
    }

    bool Contains(const std::vector<uint32_t>& atoms, const char* name) {
        const xcb_atom_t atom = x.Atom(name);
        return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
    }

    void ExpectDialogOf(const WindowRole& role, xcb_window_t owner) {
        EXPECT_TRUE(Contains(role.types, "_NET_WM_WINDOW_TYPE_DIALOG"));
        EXPECT_TRUE(Contains(role.states, "_NET_WM_STATE_MODAL"));
        EXPECT_EQ(role.transientFor, std::vector<uint32_t>{owner});
    }

    XClient x;
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    QtDialogWindow window{IDD_MAIN_DIALOG};
    MainDialog dlg{window, *link, [](std::vector<std::string>& names) {
                       names = {"/dev/ttyUSB0"};
                       return true;
                   }};
};

TEST_F(WindowManagerTest, MainWindowIsANormalWindowAndItsBoxesAreItsDialogs) {
    QDialog* main = nullptr;
    xcb_window_t mainId = XCB_WINDOW_NONE;  // a hidden window may lose its X window
    WindowRole mainRole;
    WindowRole aboutRole;
    WindowRole boxRole;
    WindowRole appBoxRole;
    bool setStartedBehindTheAboutBox = true;
    QtDialogWindow::SetModalObserver([&](QDialog& shown) {
        if (main == nullptr) {  // the main window: open each box from it, then close it
            main = &shown;
            mainRole = RoleOf(shown);
            mainId = Id(shown);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            dlg.OnSysCommand(IDM_ABOUTBOX, 0);
            window.ShowMessageBox("设备重启完成", "提示", MB_OK);
            ShowAppMessageBox("串口被占用");
            QTest::mouseClick(window.Control(IDOK), Qt::LeftButton);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(&shown);
        if (box == nullptr) {
            aboutRole = RoleOf(shown);
            // The About box has the main window wait: a click on Set starts nothing.
            QWidget* set = window.Control(IDC_SET);
            QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {},
                              set->mapTo(main, set->rect().center()));
            setStartedBehindTheAboutBox = !window.IsWindowEnabled(IDC_SET);
            shown.reject();
            return;
        }
        (box->icon() == QMessageBox::Warning ? appBoxRole : boxRole) = RoleOf(shown);
        BoxButton(*box, QMessageBox::AcceptRole)->click();
    });

    EXPECT_EQ(window.RunModal(dlg), IDOK);
    ASSERT_NE(main, nullptr);

    EXPECT_EQ(mainRole.types, std::vector<uint32_t>{x.Atom("_NET_WM_WINDOW_TYPE_NORMAL")});
    EXPECT_FALSE(Contains(mainRole.states, "_NET_WM_STATE_MODAL"));
    EXPECT_FALSE(Contains(mainRole.states, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(mainRole.transientFor.empty());

    {
        SCOPED_TRACE("About box");
        ExpectDialogOf(aboutRole, mainId);
    }
    {
        SCOPED_TRACE("message box");
        ExpectDialogOf(boxRole, mainId);
    }
    {
        SCOPED_TRACE("application message box");
        ExpectDialogOf(appBoxRole, mainId);
    }
    EXPECT_FALSE(setStartedBehindTheAboutBox);
}

struct EndingCase {
    const char* name;
    std::function<void(QtDialogWindow& window, XClient& x)> end;
    int code;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class MainWindowEndingTest : public WindowManagerTest,
                             public ::testing::WithParamInterface<EndingCase> {};

TEST_P(MainWindowEndingTest, EndsTheLoopWithItsCode) {
    bool shown = false;
    QtDialogWindow::SetModalObserver([&](QDialog& main) {
        shown = true;
        EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
        EXPECT_EQ(QApplication::focusWidget(), window.Control(IDOK));
        GetParam().end(window, x);
    });
    EXPECT_EQ(window.RunModal(dlg), GetParam().code);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(window.IsOpen());
    EXPECT_FALSE(window.Dialog()->isVisible());
}

void KeyToTheWindow(Qt::Key key) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MainWindowEndingTest,
    ::testing::Values(
        EndingCase{
            "CloseButtonClicked",
            [](QtDialogWindow& w, XClient&) { QTest::mouseClick(w.Control(IDOK), Qt::LeftButton); },
            IDOK},
        EndingCase{"Enter", [](QtDialogWindow&, XClient&) { KeyToTheWindow(Qt::Key_Return); },
                   IDOK},
        EndingCase{"Esc", [](QtDialogWindow&, XClient&) { KeyToTheWindow(Qt::Key_Escape); },
                   IDCANCEL},
        EndingCase{"TitleBarCloseOrAltF4",
                   [](QtDialogWindow& w, XClient& x) {
                       x.AskToClose(static_cast<xcb_window_t>(w.Dialog()->winId()));
                   },
                   IDCANCEL}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marovel::test
