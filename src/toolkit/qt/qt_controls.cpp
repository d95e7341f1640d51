#include "toolkit/qt/qt_controls.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QScreen>
#include <QStyleOption>
#include <QStylePainter>
#include <algorithm>
#include <utility>

namespace marovel {

// What a list that has no items shows when it drops down: an empty strip
// under it, one row high, that the keys which close a list close. Qt does
// not drop an empty list down at all, and the Esc meant for the list would
// then close the window.
class EmptyDropDown final : public QFrame {
public:
    explicit EmptyDropDown(QWidget* list) : QFrame(list, Qt::Popup) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Base);
    }

    void DropFrom(const QWidget& list) {
        const QSize size(list.width(), list.fontMetrics().height() + 2 + 2 * frameWidth());
        QRect area(list.mapToGlobal(QPoint(0, list.height())), size);
        // Above the list when the screen ends below it, as a full list opens.
        if (const QScreen* screen = list.screen();
            screen != nullptr && area.bottom() > screen->availableGeometry().bottom()) {
            area.moveBottom(list.mapToGlobal(QPoint(0, 0)).y() - 1);
        }
        setGeometry(area);
        show();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool alt = (event->modifiers() & Qt::AltModifier) != 0;
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_F4:
                close();
                return;
            case Qt::Key_Up:
            case Qt::Key_Down:
                if (alt) {
                    close();
                    return;
                }
                break;
            default:
                break;
        }
        QFrame::keyPressEvent(event);  // Esc closes a popup
    }
};

DropDownList::DropDownList(QWidget* parent, std::function<void()> aboutToDrop)
    : QComboBox(parent), m_aboutToDrop(std::move(aboutToDrop)) {
    QObject::connect(this, &QComboBox::currentTextChanged, this,
                     [this](const QString& text) { setToolTip(text); });
}

void DropDownList::showPopup() {
    m_aboutToDrop();
    if (count() == 0) {
        if (m_emptyDropDown == nullptr) {
            m_emptyDropDown = new EmptyDropDown(this);
        }
        m_emptyDropDown->DropFrom(*this);
        return;
    }
    // As wide as the widest row, never narrower than the list itself.
    QAbstractItemView* rows = view();
    int width = rows->sizeHintForColumn(0) + 2 * rows->frameWidth();
    if (count() > maxVisibleItems()) {
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, rows);
    }
    rows->setMinimumWidth(std::max(width, this->width()));
    QComboBox::showPopup();
}

QString DropDownList::ClosedText() const {
    const QVariant closed = currentData(kClosedLabelRole);
    return closed.isValid() ? closed.toString() : currentText();
}

void DropDownList::hidePopup() {
    if (m_emptyDropDown != nullptr) {
        m_emptyDropDown->hide();
    }
    QComboBox::hidePopup();
}

void DropDownList::contextMenuEvent(QContextMenuEvent* event) {
    event->ignore();  // on to the window
}

void DropDownList::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The style draws the label one pixel in from each side of the field.
    option.currentText = fontMetrics().elidedText(ClosedText(), Qt::ElideLeft, field.width() - 2);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

DigitsField::DigitsField(QWidget* parent) : QLineEdit(parent) {
    // Composed input would bypass the key filter.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void DigitsField::keyPressEvent(QKeyEvent* event) {
    const bool shortcut =
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    const QString typed = event->text();
    if (!shortcut && !typed.isEmpty() && typed.at(0).isPrint() &&
        !std::all_of(typed.begin(), typed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        event->accept();  // refused, and not passed on to the dialog either
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LeftTextCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const int boxWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int boxHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);

    QStyleOptionButton box = option;
    box.rect = QRect(width() - boxWidth, (height() - boxHeight) / 2, boxWidth, boxHeight);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

    const QRect textArea(0, 0, std::max(0, width() - boxWidth - 1), height());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    painter.drawItemText(textArea, flags, option.palette, isEnabled(), text(),
                         QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = option.fontMetrics.boundingRect(textArea, flags, text())
                         .adjusted(-1, 0, 1, 0)
                         .intersected(rect());
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

}  // namespace marovel
