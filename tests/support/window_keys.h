// Keys pressed on a real Qt window as a user presses them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>

namespace marovel::test {

// A key as the window system delivers it: to the window with the keyboard,
// which hands it to its focus widget or open popup.
inline void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (QGuiApplication::focusWindow() == nullptr && QApplication::activePopupWidget() == nullptr) {
        ADD_FAILURE() << "no window has the keyboard for key " << key;
        return;
    }
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

}  // namespace marovel::test
