// The windows as they are laid out with the real dialog font, in Chinese and
// in English: sizes in dialog units, controls inside the client area and
// clear of each other, texts that fit, nothing moving on resize.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <cstdio>
#include <memory>

#include "dialog/main_dialog.h"
#include "link/serial_link.h"
#include "qt_window_fixture.h"
#include "res/dialog_units.h"
#include "res/ui_language.h"

namespace marovel::test {
namespace {

constexpr int kTemplates[] = {IDD_MAIN_DIALOG, IDD_ABOUTBOX};

// Each test runs once per language the window speaks.
class WindowLayout : public ::testing::TestWithParam<UiLanguage> {
protected:
    void SetUp() override { SetUiLanguage(GetParam()); }
    void TearDown() override { SetUiLanguage(UiLanguage::kChinese); }
};

INSTANTIATE_TEST_SUITE_P(Languages, WindowLayout,
                         ::testing::Values(UiLanguage::kChinese, UiLanguage::kEnglish),
                         [](const ::testing::TestParamInfo<UiLanguage>& info) {
                             return info.param == UiLanguage::kEnglish ? "English" : "Chinese";
                         });

bool IsGroup(const ControlTemplate& control) {
    return control.kind == ControlKind::GroupBox;
}

QString Text(const ControlTemplate& control) {
    return QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
}

TEST_P(WindowLayout, DialogFontAndBaseUnitsGiveTheClientArea) {
    for (int templateId : kTemplates) {
        SCOPED_TRACE(templateId);
        QtDialogWindow window(templateId);
        const DialogTemplate& tmpl = *window.Template();
        const QFont font = window.Dialog()->font();
        // Without this font the Chinese texts turn into boxes or change size.
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("WenQuanYi Micro Hei"));
        EXPECT_EQ(font.pointSize(), tmpl.fontPointSize);

        const QFontMetrics metrics(font);
        int letters = 0;
        for (QChar c : QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
            letters += metrics.horizontalAdvance(c);
        }
        const DialogBaseUnits base = window.BaseUnits();
        EXPECT_EQ(base.width, (letters + 26) / 52);
        EXPECT_EQ(base.height, metrics.height());
        std::printf("template %d: base units %d x %d px, client %d x %d px\n", templateId,
                    base.width, base.height, window.Dialog()->width(), window.Dialog()->height());

        EXPECT_EQ(window.Dialog()->size(),
                  QSize(DialogUnitsToPixelsX(tmpl.cx, base), DialogUnitsToPixelsY(tmpl.cy, base)));
        EXPECT_EQ(
            window.Dialog()->windowTitle(),
            QString::fromUtf8(tmpl.caption.data(), static_cast<qsizetype>(tmpl.caption.size())));
    }
}

TEST_P(WindowLayout, ControlsSitAtTheirTemplatePositions) {
    for (int templateId : kTemplates) {
        SCOPED_TRACE(templateId);
        QtDialogWindow window(templateId);
        const DialogBaseUnits base = window.BaseUnits();
        const auto& controls = window.Template()->controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlTemplate& c = controls[i];
            SCOPED_TRACE(i);
            const QRect r = window.ControlAt(i)->geometry();
            EXPECT_EQ(r.topLeft(),
                      QPoint(DialogUnitsToPixelsX(c.x, base), DialogUnitsToPixelsY(c.y, base)));
            const QSize templateSize(DialogUnitsToPixelsX(c.cx, base),
                                     DialogUnitsToPixelsY(c.cy, base));
            switch (c.kind) {
                case ControlKind::DropDownList:
                    // Closed, a list is one row high; the template's height
                    // includes the dropped-down part.
                    EXPECT_EQ(r.width(), templateSize.width());
                    EXPECT_GE(r.height(), base.height);
                    EXPECT_LT(r.height(), templateSize.height());
                    break;
                case ControlKind::Icon:
                    EXPECT_EQ(r.size(), QSize(32, 32));  // the icon's own size
                    break;
                default:
                    EXPECT_EQ(r.size(), templateSize);
                    break;
            }
        }
    }
}

TEST_P(WindowLayout, ControlsLieInsideTheClientAreaWithoutOverlapping) {
    for (int templateId : kTemplates) {
        SCOPED_TRACE(templateId);
        QtDialogWindow window(templateId);
        const QRect client = window.Dialog()->rect();
        const auto& controls = window.Template()->controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            const QRect a = window.ControlAt(i)->geometry();
            EXPECT_TRUE(client.contains(a)) << "control " << i << " leaves the client area";
            if (IsGroup(controls[i])) {
                continue;  // a group box frames the controls in it
            }
            for (size_t j = i + 1; j < controls.size(); ++j) {
                if (!IsGroup(controls[j])) {
                    EXPECT_FALSE(a.intersects(window.ControlAt(j)->geometry()))
                        << "controls " << i << " and " << j << " overlap";
                }
            }
        }
    }
}

// The room a control's text has: its width less what the style draws
// around the text.
int TextRoom(const ControlTemplate& control, const QWidget& widget) {
    const QStyle& style = *widget.style();
    switch (control.kind) {
        case ControlKind::PushButton:
            return widget.width() - 2 * style.pixelMetric(QStyle::PM_ButtonMargin);
        case ControlKind::CheckBox:
            return widget.width() - style.pixelMetric(QStyle::PM_IndicatorWidth) - 1;
        case ControlKind::GroupBox:
            return widget.width() - 2 * style.pixelMetric(QStyle::PM_DefaultFrameWidth);
        default:
            return widget.width();
    }
}

TEST_P(WindowLayout, EveryTextFitsItsControl) {
    for (int templateId : kTemplates) {
        SCOPED_TRACE(templateId);
        QtDialogWindow window(templateId);
        const QFontMetrics metrics(window.Dialog()->font());
        const auto& controls = window.Template()->controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlTemplate& c = controls[i];
            if (c.text.empty()) {
                continue;
            }
            const QWidget& widget = *window.ControlAt(i);
            const int needed = metrics.horizontalAdvance(Text(c));
            std::printf("  %3zu  text %3d px in %3d px  %s\n", i, needed, TextRoom(c, widget),
                        std::string(c.text).c_str());
            EXPECT_LE(needed, TextRoom(c, widget)) << "text of control " << i << " is clipped";
            if (c.kind == ControlKind::Label) {
                EXPECT_LE(metrics.height(), widget.height()) << "label " << i << " is cut off";
            }
        }
    }
}

// Closed, a list is as high as Windows draws one for the font: a selection
// field of the font's height + 2 px and 6 px of edges. The rows of lists are
// 14 dialog units apart; no two lists may touch, and every item must fit.
TEST_P(WindowLayout, ClosedListsHaveTheNativeHeightAndRoomBetweenThem) {
    QtDialogWindow window(IDD_MAIN_DIALOG);
    const std::unique_ptr<SerialLink> link = MakePlatformSerialLink();
    MainDialog dlg(window, *link, [](std::vector<std::string>& names) {
        names = {"COM1"};
        return true;
    });
    ASSERT_TRUE(window.Create(dlg));
    const QFontMetrics metrics(window.Dialog()->font());
    std::vector<const QComboBox*> lists;
    for (size_t i = 0; i < window.Template()->controls.size(); ++i) {
        if (window.Template()->controls[i].kind == ControlKind::DropDownList) {
            lists.push_back(static_cast<const QComboBox*>(window.ControlAt(i)));
        }
    }
    ASSERT_EQ(lists.size(), 21u);

    for (const QComboBox* list : lists) {
        SCOPED_TRACE(list->geometry().y());
        EXPECT_EQ(list->height(), metrics.height() + 8);

        QStyleOptionComboBox option;
        option.initFrom(list);
        option.subControls = QStyle::SC_All;
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        EXPECT_GE(field.height(), metrics.height());
        ASSERT_GT(list->count(), 0);
        for (int item = 0; item < list->count(); ++item) {
            // The style draws the text one pixel in from each side.
            EXPECT_LE(metrics.horizontalAdvance(list->itemText(item)), field.width() - 2)
                << list->itemText(item).toStdString();
        }
    }
    std::printf("closed lists %d px high (font %d px)\n", lists[0]->height(), metrics.height());

    for (size_t a = 0; a < lists.size(); ++a) {
        for (size_t b = a + 1; b < lists.size(); ++b) {
            const QRect upper = lists[a]->geometry();
            const QRect lower = lists[b]->geometry();
            const bool sameColumn = upper.left() <= lower.right() && lower.left() <= upper.right();
            if (!sameColumn) {
                continue;
            }
            // Rows apart: at least one pixel of window between them.
            const QRect& top = upper.top() <= lower.top() ? upper : lower;
            const QRect& bottom = upper.top() <= lower.top() ? lower : upper;
            EXPECT_GE(bottom.top() - (top.bottom() + 1), 1)
                << "lists at y " << top.top() << " and " << bottom.top() << " touch";
        }
    }
}

TEST_P(WindowLayout, ResizingMovesNothingAndTheAboutBoxIsFixed) {
    QtDialogWindow main(IDD_MAIN_DIALOG);
    // A sizing border, no minimise or maximise button.
    EXPECT_NE(main.Dialog()->minimumSize(), main.Dialog()->maximumSize());
    const Qt::WindowFlags flags = main.Dialog()->windowFlags();
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    std::vector<QRect> before;
    for (size_t i = 0; i < main.Template()->controls.size(); ++i) {
        before.push_back(main.ControlAt(i)->geometry());
    }
    for (const QSize size : {QSize(900, 700), QSize(200, 150)}) {
        main.Dialog()->resize(size);
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(main.ControlAt(i)->geometry(), before[i]) << "control " << i << " moved";
        }
    }

    QtDialogWindow about(IDD_ABOUTBOX);
    EXPECT_EQ(about.Dialog()->minimumSize(), about.Dialog()->maximumSize());
}

}  // namespace
}  // namespace marovel::test

namespace marovel::test {
namespace {

// Port names are longer than the closed list is wide; the end of the name is
// what tells two adapters apart, so that is what must stay visible.
TEST_F(WindowTest, ClosedPortListShowsTheEndOfALongPortName) {
    OpenWindow();
    window->AddString(IDC_PORT, "/dev/ttyUSB0");
    window->AddString(IDC_PORT, "/dev/ttyUSB1");
    QWidget* list = Widget(IDC_PORT);
    window->SetCurSel(IDC_PORT, 0);
    const QImage first = list->grab().toImage();
    window->SetCurSel(IDC_PORT, 1);
    const QImage second = list->grab().toImage();
    EXPECT_NE(first, second);
    EXPECT_EQ(list->toolTip(), "/dev/ttyUSB1");
}

// Two adapters of one kind: closed, the list shows the chosen port's short
// name, whole; open, each row names the adapter and is shown whole. What the
// window opens stays the path.
TEST_F(WindowTest, PortListShowsTheShortNameClosedAndTheAdapterOpen) {
    OpenWindow();
    const std::string rows[] = {"ttyUSB0  FT232R USB UART \xC2\xB7 FTDI \xC2\xB7 A50285BI",
                                "ttyUSB1  FT232R USB UART \xC2\xB7 FTDI \xC2\xB7 B7700XQ2"};
    auto* list = static_cast<QComboBox*>(Widget(IDC_PORT));
    // The closed list as it looks with only the short name in it.
    window->AddString(IDC_PORT, "ttyUSB1");
    window->SetCurSel(IDC_PORT, 0);
    const QImage plain = list->grab().toImage();

    window->ResetContent(IDC_PORT);
    window->AddLabelledString(IDC_PORT, "/dev/ttyUSB0", "ttyUSB0", rows[0]);
    window->AddLabelledString(IDC_PORT, "/dev/ttyUSB1", "ttyUSB1", rows[1]);
    EXPECT_EQ(window->GetCurSel(IDC_PORT), -1);  // appending selects nothing
    window->SetCurSel(IDC_PORT, 1);
    EXPECT_EQ(list->grab().toImage(), plain);
    EXPECT_EQ(window->GetItemText(IDC_PORT), "/dev/ttyUSB1");
    EXPECT_EQ(window->GetLBText(IDC_PORT, 0), "/dev/ttyUSB0");
    EXPECT_EQ(list->toolTip().toStdString(), rows[1]);

    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
    ASSERT_GT(view->viewport()->width(), list->width());  // wider than the closed list
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        EXPECT_EQ(index.data().toString().toStdString(), rows[row]);
        EXPECT_LE(view->sizeHintForIndex(index).width(), view->viewport()->width()) << row;
    }
    list->hidePopup();
}

}  // namespace
}  // namespace marovel::test
