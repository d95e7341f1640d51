// Shared pieces of the Qt window tests: a sink that records what reaches the
// event table (optionally forwarding to a real one), and a fixture that opens
// a template's window on the offscreen platform and waits until it is active.
//
// qt_environment.cpp creates the one QApplication for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "link/serial_link.h"
#include "res/resource_ids.h"
#include "support/window_keys.h"
#include "toolkit/qt/qt_dialog_window.h"
#include "toolkit/window_messages.h"
#include "window_driver/event_probe.h"

namespace marovel::test {

// What reaches the event table, recorded (optionally handed on to a real one).
using RecordingSink = EventProbe;

// Waits, running the event loop, until pred() holds; false after 5 s.
inline bool WaitFor(const std::function<bool()>& pred) {
    return QTest::qWaitFor(pred, 5000);
}

// A shown and active window of a template, with a recording sink.
class WindowTest : public ::testing::Test {
protected:
    void OpenWindow(int templateId = IDD_MAIN_DIALOG) {
        window = std::make_unique<QtDialogWindow>(templateId);
        ASSERT_TRUE(window->Open(sink));
        window->Dialog()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Dialog()));
    }

    void TearDown() override { QtDialogWindow::SetModalObserver({}); }

    QWidget* Widget(int id) const { return window->Control(id); }

    void Focus(int id) {
        Widget(id)->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Widget(id); }));
    }

    // The identifier of the control that has the focus, 0 for none of them.
    int FocusedId() const {
        for (const ControlTemplate& c : window->Template()->controls) {
            if (c.id != IDC_STATIC && Widget(c.id) == QApplication::focusWidget()) {
                return c.id;
            }
        }
        return 0;
    }

    // The serial link a main window's exchanges use, as the program owns one.
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    RecordingSink sink;
    std::unique_ptr<QtDialogWindow> window;
};

}  // namespace marovel::test
