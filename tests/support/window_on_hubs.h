// The real main window (offscreen) over the real serial link, with one or
// more simulated hubs on their own pseudo-terminals, all of them in the port
// list in order. A scripted user answers every box after a short look (OK,
// or Yes or No to the restart question); the keyboard returns to the main
// window when a box closes, as a window manager gives it back. The fixture
// of the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "hubsim/hub_simulator.h"
#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/window_keys.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "window_driver/scripted_user.h"

namespace marovel::test {

class WindowOnHubsTest : public ::testing::Test {
protected:
    // Starts `count` hubs with this behaviour and opens the window on them;
    // the user answers each box `answerDelay` after it appears.
    void Start(size_t count, const hubsim::Behaviour& behaviour,
               std::chrono::milliseconds answerDelay = std::chrono::milliseconds(50)) {
        for (size_t i = 0; i < count; ++i) {
            std::string error;
            hubs.push_back(hubsim::HubSimulator::Start(behaviour, &error));
            ASSERT_NE(hubs.back(), nullptr) << error;
            listed.push_back(hubs.back()->SlavePath());
        }
        window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        dlg = std::make_unique<MainDialog>(*window, *link, [this](std::vector<std::string>& names) {
            names = listed;
            return true;
        });
        user.delay = answerDelay;
        ASSERT_TRUE(window->Open(*dlg));
        window->Dialog()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Dialog()));
    }

    void TearDown() override {
        dlg.reset();
        window.reset();
        link->Close();
        hubs.clear();
    }

    // The identifier of the control that has the focus, 0 for none of them.
    int FocusedId() const {
        for (const ControlTemplate& c : window->Template()->controls) {
            if (c.id != IDC_STATIC && window->Control(c.id) == QApplication::focusWidget()) {
                return c.id;
            }
        }
        return 0;
    }

    bool Idle() const {
        return window->IsWindowEnabled(IDC_SET) && window->IsWindowEnabled(IDC_READ) &&
               window->IsWindowEnabled(IDC_RESTORE);
    }

    // Waits until the exchange has ended with `count` boxes shown in all.
    bool WaitForEnd(size_t count, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return notices.size() >= count && Idle(); }, timeoutMs);
    }

    std::vector<hubsim::ReceivedFrame> FramesOf(const hubsim::HubSimulator& hub,
                                                hubsim::FrameKind kind) const {
        std::vector<hubsim::ReceivedFrame> frames;
        for (const auto& frame : hub.Frames()) {
            if (frame.kind == kind) {
                frames.push_back(frame);
            }
        }
        return frames;
    }

    std::vector<std::unique_ptr<hubsim::HubSimulator>> hubs;
    // The window's serial link, as the program owns it.
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    // What the system's port list holds: the hubs' ports, in order, until a
    // test plugs or unplugs one.
    std::vector<std::string> listed;
    std::unique_ptr<QtDialogWindow> window;
    std::unique_ptr<MainDialog> dlg;
    ScriptedUser user;
    const std::vector<SeenBox>& notices = user.Boxes();
};

}  // namespace marovel::test
