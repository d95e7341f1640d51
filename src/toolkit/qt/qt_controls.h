// The custom controls of the Qt window, each a standard Qt widget made to
// behave as the Windows control of the same kind does: a drop-down list that
// tells its window before it drops down (and drops down when empty), a field
// that takes only digits from the keyboard, and a check box with its text to
// the left of the box. QtDialogWindow builds them from the dialog templates.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <functional>

namespace marovel {

class EmptyDropDown;

// A list item shown otherwise than its text (WindowToolkit::AddLabelledString)
// keeps the text in this role and its closed label in the next; its display
// text is the row of the open list.
inline constexpr int kItemTextRole = Qt::UserRole;
inline constexpr int kClosedLabelRole = Qt::UserRole + 1;

// A drop-down list that tells the window before its list opens, so that the
// handler can refill it first; every way of opening it ends in showPopup().
//
// A chosen item too long for the closed list is cut on the left, not the
// right: port names differ at their end (/dev/ttyUSB0, /dev/ttyUSB1), so the
// end is what tells them apart. An item with a closed label of its own shows
// that label closed; open, the list is as wide as its widest row. The whole
// row is the list's tool tip.
class DropDownList final : public QComboBox {
public:
    DropDownList(QWidget* parent, std::function<void()> aboutToDrop);

    void showPopup() override;
    void hidePopup() override;

    // What the closed list shows for its chosen item, before any cut.
    QString ClosedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A list has no menu of its own: a right click, the Menu key or
    // Shift+F10 on it opens the window's, as on any other control. (A
    // QComboBox would take the request and show nothing.)
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::function<void()> m_aboutToDrop;
    EmptyDropDown* m_emptyDropDown = nullptr;  // owned by this list
};

// A field that, like a Windows digits-only edit, refuses every typed
// character other than 0-9; pasted or program-set text is taken as it is.
class DigitsField final : public QLineEdit {
public:
    explicit DigitsField(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A check box with its text at the left edge and the box at the right edge.
// Mirroring a QCheckBox (right-to-left layout) would right-align the text
// against the box, and the style's spacing alone makes "多主多从模式" wider
// than its 51 dialog units, so the text would lose its first character.
class LeftTextCheckBox final : public QCheckBox {
public:
    LeftTextCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole control is clickable, text included, as on Windows.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace marovel
