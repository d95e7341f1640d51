// What reaches the event table from the real controls, and the toolkit
// operations behind the program's lists, timers, boxes, About box and
// painting.
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dialog/about_dialog.h"
#include "dialog/main_dialog.h"
#include "qt_window_fixture.h"
#include "res/dialog_units.h"

namespace marovel::test {
namespace {

// Drives the real Qt controls of an open window with synthetic clicks, keys and timers, and
// compares what arrives at the event sink with what the window and its widgets then report. Most
// tests put a handler in sink.handler before acting; it samples state at the moment of the
// notification, so the order of events can be judged afterwards. Tests that open a modal box
// install an observer first, because the call that shows the box returns only after the observer
// has answered it. Two fixtures build their window around a real MainDialog instead, to exercise
// the port list and the About box as the program wires them.
class EventsTest : public WindowTest {
protected:
    void SetUp() override { OpenWindow(); }

    // The cast is unchecked, so the identifier must be that of a drop-down list; another control's
    // would be undefined behaviour.
    QComboBox* List(int id) const { return static_cast<QComboBox*>(Widget(id)); }

    // Timers of the window with this period.
    std::vector<QAbstractEventDispatcher::TimerInfo> TimersOf(int periodMs) const {
        std::vector<QAbstractEventDispatcher::TimerInfo> found;
        // The dispatcher is that of the calling thread, and it lists timers by the object that
        // receives them. A timer registered on another object or started in another thread would
        // therefore not be found here.
        for (const auto& info :
             QAbstractEventDispatcher::instance()->registeredTimers(window->Dialog())) {
            if (info.interval == periodMs) {
                found.push_back(info);
            }
        }
        return found;
    }
};

// --- Drop-down lists --------------------------------------------------------

struct DropCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(QComboBox*)> open;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class DropDownTest : public EventsTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropDownTest, NotificationComesBeforeTheListOpens) {
    // Starts as true so that the final check also fails when the notification never arrives: only
    // the handler can set it to false.
    bool openAtNotification = true;
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.IsCommand(IDC_PORT, ControlNotification::kDroppedDown)) {
            // Sampled before the refill, so the value tells whether the list was open when the
            // notification came in.
            openAtNotification = List(IDC_PORT)->view()->isVisible();
            // The handler refills the list, as the port list does.
            window->ResetContent(IDC_PORT);
            window->AddString(IDC_PORT, "/dev/ttyUSB0");
            window->AddString(IDC_PORT, "/dev/ttyACM0");
            return true;
        }
        return false;
    };
    // One item before the drop-down against two after it: a row count of 2 can come only from the
    // refill having replaced this item, since adding without the reset would give 3.
    window->AddString(IDC_PORT, "/dev/ttyS0");
    GetParam().open(List(IDC_PORT));

    ASSERT_TRUE(WaitFor([&] { return List(IDC_PORT)->view()->isVisible(); }));
    EXPECT_EQ(sink.Commands(IDC_PORT, ControlNotification::kDroppedDown), 1);
    EXPECT_FALSE(openAtNotification);
    EXPECT_EQ(List(IDC_PORT)->view()->model()->rowCount(), 2);  // the refilled items show
    // Closes the popup before the test ends, so that no open popup is left holding the mouse and
    // keyboard.
    List(IDC_PORT)->hidePopup();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DropDownTest,
    ::testing::Values(DropCase{"MouseClick",
                               [](QComboBox* list) { QTest::mouseClick(list, Qt::LeftButton); }},
                      DropCase{"AltDown",
                               [](QComboBox* list) {
                                   list->setFocus();
                                   QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
                               }},
                      DropCase{"F4",
                               [](QComboBox* list) {
                                   list->setFocus();
                                   QTest::keyClick(list, Qt::Key_F4);
                               }},
                      DropCase{"Space",
                               [](QComboBox* list) {
                                   list->setFocus();
                                   QTest::keyClick(list, Qt::Key_Space);
                               }}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// The steps build on one another: three items are added, then selections are tried on them, then
// the list is cleared and begun anew. Moving a step changes the indices and the selection that
// later checks expect.
TEST_F(EventsTest, ListOperationsKeepOrderAndTheNoSelectionRule) {
    EXPECT_EQ(window->GetCurSel(IDC_HUB_BAUD), -1);  // an empty list selects nothing
    EXPECT_EQ(window->AddString(IDC_HUB_BAUD, "9600"), 0);
    EXPECT_EQ(window->AddString(IDC_HUB_BAUD, "1200"), 1);  // never sorted
    EXPECT_EQ(window->AddString(IDC_HUB_BAUD, "无校验"), 2);
    EXPECT_EQ(window->GetCount(IDC_HUB_BAUD), 3);
    // A plain QComboBox selects the first item added to an empty list by itself, so -1 here is a
    // rule the window has to enforce.
    EXPECT_EQ(window->GetCurSel(IDC_HUB_BAUD), -1);  // appending selects nothing either
    EXPECT_EQ(List(IDC_HUB_BAUD)->currentText(), QString());
    EXPECT_EQ(window->GetLBText(IDC_HUB_BAUD, 1), "1200");
    EXPECT_EQ(window->GetLBText(IDC_HUB_BAUD, 2), "无校验");

    // One SetCurSel call: the index passed in, the value it must return, and what GetCurSel must
    // say afterwards.
    struct Select {
        int index;
        int returned;
        int selected;
    };
    // With three items the valid indices are 0 to 2. Index 3 is one past the end: it returns -1
    // and also clears the selection of 2 made just before. The order matters, since each clearing
    // case follows one that leaves a selection to clear.
    for (const Select s :
         {Select{2, 2, 2}, Select{3, -1, -1}, Select{0, 0, 0}, Select{-1, -1, -1}}) {
        EXPECT_EQ(window->SetCurSel(IDC_HUB_BAUD, s.index), s.returned) << s.index;
        EXPECT_EQ(window->GetCurSel(IDC_HUB_BAUD), s.selected) << s.index;
    }
    // The loop above ended with nothing selected, so an item is selected again before testing that
    // appending leaves it alone.
    window->SetCurSel(IDC_HUB_BAUD, 1);
    window->AddString(IDC_HUB_BAUD, "2400");  // and keeps a selection as it is
    EXPECT_EQ(window->GetCurSel(IDC_HUB_BAUD), 1);
    window->ResetContent(IDC_HUB_BAUD);
    EXPECT_EQ(window->GetCount(IDC_HUB_BAUD), 0);
    EXPECT_EQ(window->GetCurSel(IDC_HUB_BAUD), -1);
    // The first item after a reset is a case of its own, because the list is empty again and Qt
    // would select the new item.
    window->AddString(IDC_HUB_BAUD, "4800");
    EXPECT_EQ(window->GetCurSel(IDC_HUB_BAUD), -1);
}

// The port list refilled by its drop-down and closed without a pick: the
// selection it had is gone, and none takes its place.
TEST_F(EventsTest, ListRefilledByItsDropDownAndClosedWithEscSelectsNothing) {
    // The refill puts back the same two texts in the same order. The old selection could thus be
    // restored by index or by text, which makes the expected -1 a real check that neither happens.
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.IsCommand(IDC_PORT, ControlNotification::kDroppedDown)) {
            window->ResetContent(IDC_PORT);
            window->AddString(IDC_PORT, "/dev/ttyUSB0");
            window->AddString(IDC_PORT, "/dev/ttyUSB1");
            return true;
        }
        return false;
    };
    window->AddString(IDC_PORT, "/dev/ttyUSB0");
    window->AddString(IDC_PORT, "/dev/ttyUSB1");
    window->SetCurSel(IDC_PORT, 1);
    Focus(IDC_PORT);
    Key(Qt::Key_F4);
    ASSERT_TRUE(WaitFor([&] { return List(IDC_PORT)->view()->isVisible(); }));
    Key(Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !List(IDC_PORT)->view()->isVisible(); }));

    // Esc also cancels a dialog, so this shows that the open list used up the key and did not pass
    // it on to the window.
    EXPECT_TRUE(window->IsOpen());
    EXPECT_EQ(window->GetCount(IDC_PORT), 2);
    EXPECT_EQ(window->GetCurSel(IDC_PORT), -1);
    EXPECT_EQ(window->GetItemText(IDC_PORT), "");
}

// An empty list drops down an empty strip, after the notification and the
// refill, and the keys that close a list close it without touching the window.
struct EmptyDropCase {
    const char* name;
    std::function<void(QComboBox*)> open;
    // Pressed once the strip is open. Together with the modifiers it must close the strip without
    // having its usual effect on the dialog, such as Enter or Esc ending it.
    Qt::Key closeKey;
    Qt::KeyboardModifiers closeModifiers;
};

void PrintTo(const EmptyDropCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces the plain window of the other fixtures with one driven by a real MainDialog, whose port
// source the test controls through the ports member.
class EmptyDropDownTest : public WindowTest, public ::testing::WithParamInterface<EmptyDropCase> {
protected:
    // The real port list, fed by a source that loses its last port once the
    // window is open: the list drops down refilled with nothing.
    void SetUp() override {
        window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
        // The source captures the fixture and copies ports on each call, so changing the member
        // alters what the next refill gets.
        dlg = std::make_unique<MainDialog>(*window, *link, [this](std::vector<std::string>& names) {
            names = ports;
            return true;
        });
        recorder = std::make_unique<RecordingSink>(dlg.get());
        // The recorder has to exist before the window opens, and it is given the dialog object, so
        // the three are built in the order window, dialog, recorder.
        ASSERT_TRUE(window->Open(*recorder));
        window->Dialog()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Dialog()));
        // Confirms that the list started with its port selected; otherwise the later -1 would
        // prove nothing about the refill.
        ASSERT_EQ(window->GetCurSel(IDC_PORT), 0);
        // From here on the source still reports success but returns no names, so the next
        // drop-down leaves the list with no items.
        ports.clear();
    }

    std::vector<std::string> ports{"/dev/ttyUSB0"};
    // Declared ahead of the recorder, which was given a pointer to it: members are destroyed in
    // reverse order, so the recorder goes first.
    std::unique_ptr<MainDialog> dlg;
    std::unique_ptr<RecordingSink> recorder;
};

TEST_P(EmptyDropDownTest, DropsAnEmptyStripThatClosesAlone) {
    const EmptyDropCase& c = GetParam();
    auto* list = static_cast<QComboBox*>(Widget(IDC_PORT));
    c.open(list);
    // Waits for a popup of any kind and not for the list's own view, because QComboBox itself
    // opens nothing when it has no items.
    ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(recorder->Commands(IDC_PORT, ControlNotification::kDroppedDown), 1);
    EXPECT_EQ(window->GetCount(IDC_PORT), 0);
    EXPECT_EQ(window->GetCurSel(IDC_PORT), -1);

    const QWidget* strip = QApplication::activePopupWidget();
    const QRect listArea(list->mapToGlobal(QPoint(0, 0)), list->size());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A list at global y 100
    // with height 24 has bottom 123, so the strip must begin at 124, directly below it.
    EXPECT_EQ(strip->geometry().top(), listArea.bottom() + 1);
    EXPECT_EQ(strip->geometry().left(), listArea.left());
    EXPECT_EQ(strip->width(), list->width());
    // Without items there is no row to give a height, so the strip must still be at least one line
    // of text high.
    EXPECT_GE(strip->height(), list->fontMetrics().height());

    Key(c.closeKey, c.closeModifiers);
    EXPECT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(window->IsOpen());
    // The closing keys include Enter and Esc, which in a dialog press the default button and
    // cancel. Neither may have got through to those buttons.
    EXPECT_EQ(recorder->Commands(IDOK, ControlNotification::kClicked) +
                  recorder->Commands(IDCANCEL, ControlNotification::kClicked),
              0);
    EXPECT_EQ(QApplication::focusWidget(), list);

    // Dropped down again, and closed by a click elsewhere.
    c.open(list);
    ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    // The recorder counts from the start of the test, so the second opening brings the total to 2.
    EXPECT_EQ(recorder->Commands(IDC_PORT, ControlNotification::kDroppedDown), 2);
    QWidget* popup = QApplication::activePopupWidget();
    // An open popup receives the mouse even outside its own area, so the click goes to the popup
    // with coordinates translated from the dialog. With the dialog at global (100, 100) and the
    // popup at (150, 200), the point (3, 3) becomes (-47, -97), which is outside the popup and
    // closes it.
    QTest::mouseClick(popup, Qt::LeftButton, {},
                      popup->mapFromGlobal(window->Dialog()->mapToGlobal(QPoint(3, 3))));
    EXPECT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(window->IsOpen());
}

// Each case pairs one way of opening with a different way of closing, so four runs cover four keys
// without trying every combination.
INSTANTIATE_TEST_SUITE_P(
    Ways, EmptyDropDownTest,
    ::testing::Values(EmptyDropCase{"ClickThenEsc",
                                    [](QComboBox* l) { QTest::mouseClick(l, Qt::LeftButton); },
                                    Qt::Key_Escape, Qt::NoModifier},
                      EmptyDropCase{"F4ThenF4",
                                    [](QComboBox* l) {
                                        l->setFocus();
                                        QTest::keyClick(l, Qt::Key_F4);
                                    },
                                    Qt::Key_F4, Qt::NoModifier},
                      EmptyDropCase{"AltDownThenAltUp",
                                    [](QComboBox* l) {
                                        l->setFocus();
                                        QTest::keyClick(l, Qt::Key_Down, Qt::AltModifier);
                                    },
                                    Qt::Key_Up, Qt::AltModifier},
                      EmptyDropCase{"SpaceThenEnter",
                                    [](QComboBox* l) {
                                        l->setFocus();
                                        QTest::keyClick(l, Qt::Key_Space);
                                    },
                                    Qt::Key_Return, Qt::NoModifier}),
    [](const ::testing::TestParamInfo<EmptyDropCase>& info) {
        return std::string(info.param.name);
    });

// --- Buttons and the check box ------------------------------------------------

TEST_F(EventsTest, PushButtonsNotifyWithTheirIdentifier) {
    for (const int id : {IDC_SET, IDC_READ, IDC_RESTORE}) {
        QTest::mouseClick(Widget(id), Qt::LeftButton);
        EXPECT_EQ(sink.Commands(id, ControlNotification::kClicked), 1) << id;
    }
    EXPECT_TRUE(window->IsOpen());
    // Comes last because this button ends the window, and the other three are checked to leave it
    // open.
    QTest::mouseClick(Widget(IDOK), Qt::LeftButton);
    EXPECT_EQ(window->EndCode(), IDOK);
}

struct CheckCase {
    const char* name;
    std::function<void(QWidget*)> press;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckBoxTest : public EventsTest, public ::testing::WithParamInterface<CheckCase> {};

// Two presses take the box from 0 to 1 and back to 0, and the handler reads the state during each
// notification. The expected {1, 0} are the new states; a notification sent before the toggle
// would record {0, 1}.
TEST_P(CheckBoxTest, TogglesItselfBeforeNotifying) {
    std::vector<int> stateAtNotification;
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.IsCommand(IDC_MULTI_MASTER, ControlNotification::kClicked)) {
            stateAtNotification.push_back(window->GetCheck(IDC_MULTI_MASTER));
        }
        // The handler only records and reports the event as not handled, so the toggle seen is the
        // control's own doing.
        return false;
    };
    ASSERT_EQ(window->GetCheck(IDC_MULTI_MASTER), 0);
    GetParam().press(Widget(IDC_MULTI_MASTER));
    GetParam().press(Widget(IDC_MULTI_MASTER));
    EXPECT_EQ(stateAtNotification, (std::vector<int>{1, 0}));

    window->SetCheck(IDC_MULTI_MASTER, 1);  // the program's own change does not notify
    EXPECT_EQ(window->GetCheck(IDC_MULTI_MASTER), 1);
    // Still the two entries from the presses: had SetCheck notified, the handler would have added
    // a third.
    EXPECT_EQ(stateAtNotification.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CheckBoxTest,
    ::testing::Values(
        // The text is at the left, the box at the right edge; both toggle.
        CheckCase{"ClickOnText",
                  [](QWidget* box) {
                      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
                  }},
        CheckCase{"ClickOnBox",
                  [](QWidget* box) {
                      // Measured from the right edge, so the point stays on the box whatever the
                      // control's width: at a width of 120 it is x = 115.
                      QTest::mouseClick(box, Qt::LeftButton, {},
                                        QPoint(box->width() - 5, box->height() / 2));
                  }},
        CheckCase{"SpaceKey",
                  [](QWidget* box) {
                      box->setFocus();
                      QTest::keyClick(box, Qt::Key_Space);
                  }}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Compares the control pixel by pixel with the same text drawn on a blank image. Text that is
// clipped, shortened or moved shows up as a differing pixel.
TEST_F(EventsTest, CheckBoxShowsItsWholeTextLeftOfTheBox) {
    auto* box = static_cast<QCheckBox*>(Widget(IDC_MULTI_MASTER));
    const QImage shown = box->grab().toImage();
    const QColor background = box->palette().color(QPalette::Window);

    // The text as it looks drawn whole from the left edge.
    QImage whole(shown.size(), shown.format());
    whole.fill(background);
    {
        // The inner scope destroys the painter, and so finishes the drawing, before the image is
        // read.
        QPainter painter(&whole);
        painter.setFont(box->font());
        painter.setPen(box->palette().color(QPalette::WindowText));
        painter.drawText(QRect(0, 0, box->width(), box->height()), Qt::AlignLeft | Qt::AlignVCenter,
                         box->text());
    }
    const int textWidth = box->fontMetrics().horizontalAdvance(box->text());
    // Stops at the text's width, because the reference image has no box and would differ in the
    // columns beyond.
    for (int x = 0; x < textWidth; ++x) {
        for (int y = 0; y < shown.height(); ++y) {
            // A fatal check, so the test stops at the first differing pixel and does not print one
            // failure for each.
            ASSERT_EQ(shown.pixelColor(x, y), whole.pixelColor(x, y)) << "at " << x << "," << y;
        }
    }
    // The box itself: ink in the last indicator-width columns.
    const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    bool boxInk = false;
    // At a width of 120 and an indicator of 13, this looks at columns 107 to 119. A single pixel
    // unlike the background is enough.
    for (int x = box->width() - indicator; x < box->width(); ++x) {
        for (int y = 0; y < shown.height(); ++y) {
            boxInk = boxInk || shown.pixelColor(x, y) != background;
        }
    }
    EXPECT_TRUE(boxInk);
}

// --- Timers -------------------------------------------------------------------

TEST_F(EventsTest, TimerTicksPreciselyOnTheWindowThread) {
    std::vector<qint64> ticks;
    std::thread::id tickThread;
    QElapsedTimer clock;
    // A plain event loop, not QTest::qWaitFor: that one sleeps 10 ms between
    // rounds and would make the printed periods look ragged.
    QEventLoop loop;
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.IsTimer(1000)) {
            ticks.push_back(clock.nsecsElapsed());
            tickThread = std::this_thread::get_id();
            // Six ticks give five intervals, since the time from the start to the first tick is
            // not counted.
            if (ticks.size() == 6) {
                loop.quit();
            }
        }
        return false;
    };
    // Must run before the timer is started, because the handler reads the elapsed time and that is
    // undefined on a clock that was never started.
    clock.start();
    window->SetTimer(1000, 200);
    const auto timers = TimersOf(200);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].timerType, Qt::PreciseTimer);

    // An upper limit in case ticks stay away: six at 200 ms take about 1.2 s, so after 5 s the
    // loop ends and the count below fails instead of the test hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(tickThread, std::this_thread::get_id());
    // The periods are printed and not checked, so a loaded machine does not fail the test. The
    // differences are in nanoseconds; 200000000 / 1e6 prints as 200.00 ms.
    for (size_t i = 1; i < ticks.size(); ++i) {
        std::printf("tick %zu after %.2f ms\n", i, (ticks[i] - ticks[i - 1]) / 1e6);
    }
}

TEST_F(EventsTest, RestartingATimerReplacesItAndKillingStopsIt) {
    int ticks7 = 0;
    int ticks8 = 0;
    sink.handler = [&](const EventProbe::Event& event) {
        // The identifier is tested first, so ticks of timer 8 do not raise this count. The timer
        // is killed on its first tick only; a later one would still be counted and show up in the
        // last check.
        if (event.IsTimer(7) && ++ticks7 == 1) {
            window->KillTimer(7);  // from inside its own tick
        }
        if (event.IsTimer(8)) {
            ++ticks8;
        }
        return false;
    };
    window->SetTimer(7, 60000);
    window->SetTimer(7, 20);  // restarts with the new period
    // The periods differ so that the two registrations can be told apart: the 60000 ms one must be
    // gone, not merely joined by the new one.
    EXPECT_TRUE(TimersOf(60000).empty());
    ASSERT_EQ(TimersOf(20).size(), 1u);

    ASSERT_TRUE(WaitFor([&] { return ticks7 == 1; }));
    EXPECT_TRUE(TimersOf(20).empty());
    window->SetTimer(8, 15);  // a clock for how long 7 stays quiet
    // Ten ticks of 15 ms are about 150 ms, in which a surviving 20 ms timer would have ticked some
    // seven times more.
    ASSERT_TRUE(WaitFor([&] { return ticks8 >= 10; }));
    EXPECT_EQ(ticks7, 1);
}

TEST_F(EventsTest, TimersEndWithTheWindow) {
    window->SetTimer(1000, 200);
    window->SetTimer(1001, 400);
    ASSERT_EQ(TimersOf(200).size() + TimersOf(400).size(), 2u);
    window->EndDialog(IDOK);
    // Asks for every timer of the dialog object, whatever its period. The object is still there
    // after EndDialog, so the timers must be stopped by the ending and not by its destruction.
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(window->Dialog()).isEmpty());
    window->SetTimer(1000, 200);  // an ended window starts none
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(window->Dialog()).isEmpty());
}

// --- Message boxes --------------------------------------------------------------

struct BoxCase {
    const char* name;
    unsigned type;
    std::vector<QString> buttons;              // texts, in order
    // Runs while the box is open and has to close it, since the call that shows the box is waiting
    // for an answer.
    std::function<void(QMessageBox&)> answer;  // what the user does
    // The Win32-style code that ShowMessageBox must return for this answer.
    int expected;
};

// Compares the whole text, including the & that marks the shortcut key, and returns null when no
// button matches.
QAbstractButton* ButtonWithText(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageBoxTest : public EventsTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, ShowsExactlyWhatItIsGivenAndAnswers) {
    const BoxCase& c = GetParam();
    const char* title = c.type == MB_YESNO ? "询问" : "提示";
    // The checks on the box sit inside the observer and would be skipped silently if it were never
    // called; this flag makes that a failure.
    bool seen = false;
    QtDialogWindow::SetModalObserver([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        // Inside the lambda a fatal check leaves only the lambda, not the test, so the code after
        // ShowMessageBox still runs.
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8(title));
        EXPECT_EQ(box->text(), QStringLiteral("通讯格式配置失败，请重试"));
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->parentWidget(), window->Dialog());  // owned by the window
        std::vector<QString> texts;
        for (QAbstractButton* button : box->buttons()) {
            texts.push_back(button->text());
        }
        EXPECT_EQ(texts, c.buttons);
        c.answer(*box);
    });
    EXPECT_EQ(window->ShowMessageBox("通讯格式配置失败，请重试", title, c.type), c.expected);
    EXPECT_TRUE(seen);
}

const QString kOk = QStringLiteral("确定");
// In Qt the & makes the next letter the button's shortcut, here Alt+Y. It is part of the text that
// text() returns, so it must be in the expected string too.
const QString kYes = QStringLiteral("是(&Y)");
const QString kNo = QStringLiteral("否(&N)");

// Besides plain clicks, the cases fix what the keys mean: Esc answers OK when that is the sole
// button and No when there are two, and Enter answers Yes.
INSTANTIATE_TEST_SUITE_P(
    Answers, MessageBoxTest,
    ::testing::Values(BoxCase{"OkClicked",
                              MB_OK,
                              {kOk},
                              [](QMessageBox& b) { ButtonWithText(b, kOk)->click(); },
                              IDOK},
                      BoxCase{"OkByEsc",
                              MB_OK,
                              {kOk},
                              [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); },
                              IDOK},
                      BoxCase{"YesClicked",
                              MB_YESNO,
                              {kYes, kNo},
                              [](QMessageBox& b) { ButtonWithText(b, kYes)->click(); },
                              IDYES},
                      BoxCase{"NoClicked",
                              MB_YESNO,
                              {kYes, kNo},
                              [](QMessageBox& b) { ButtonWithText(b, kNo)->click(); },
                              IDNO},
                      BoxCase{"YesIsTheDefault",
                              MB_YESNO,
                              {kYes, kNo},
                              [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); },
                              IDYES},
                      BoxCase{"NoByEsc",
                              MB_YESNO,
                              {kYes, kNo},
                              [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); },
                              IDNO}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// The caller passes only the message, so the title, the warning icon and the single button must
// come from the function itself.
TEST_F(EventsTest, ApplicationBoxWarnsUnderTheApplicationTitle) {
    bool seen = false;
    QtDialogWindow::SetModalObserver([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("marovel"));
        EXPECT_EQ(box->text(), QStringLiteral("串口被占用"));
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons()[0]->text(), kOk);
        box->buttons()[0]->click();
    });
    ShowAppMessageBox("串口被占用");
    EXPECT_TRUE(seen);
}

// --- Modal dialogs, the window menu and the About box -----------------------------

TEST_F(EventsTest, ModalDialogOfAnUnknownTemplateFails) {
    AboutDialog about;
    // No template has this identifier, so the call must return -1 at once. Nothing opens, which is
    // why no observer is installed to close it.
    EXPECT_EQ(window->DoModal(4242, about), -1);
    EXPECT_TRUE(window->IsOpen());
}

// Derives directly from WindowTest because EventsTest would already have opened a plain window,
// while this test builds its own around a real MainDialog.
class AboutBoxTest : public WindowTest {};

TEST_F(AboutBoxTest, WindowMenuItemOpensTheAboutBoxAgainAndAgain) {
    window = std::make_unique<QtDialogWindow>(IDD_MAIN_DIALOG);
    MainDialog dlg(*window, *link, [](std::vector<std::string>& names) {
        names = {"/dev/ttyUSB0"};
        return true;
    });
    RecordingSink recorder(&dlg);
    ASSERT_TRUE(window->Open(recorder));
    window->Dialog()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Dialog()));

    // The menu ends with a separator and the About item.
    QMenu* menu = window->SystemMenu();
    const QList<QAction*> items = menu->actions();
    // Fatal, because the next lines index the last two entries.
    ASSERT_GE(items.size(), 2);
    EXPECT_TRUE(items[items.size() - 2]->isSeparator());
    QAction* aboutItem = items.back();
    EXPECT_EQ(aboutItem->text(), QStringLiteral("关于 Marovel(&A)..."));

    int opened = 0;
    QtDialogWindow::SetModalObserver([&](QDialog& about) {
        ++opened;
        EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Marovel"));
        EXPECT_EQ(about.parentWidget(), window->Dialog());
        const DialogBaseUnits base = window->BaseUnits();
        // The size is given in dialog units and converted with the window's own base units, so the
        // expectation does not depend on a fixed pixel size.
        EXPECT_EQ(about.size(),
                  QSize(DialogUnitsToPixelsX(170, base), DialogUnitsToPixelsY(62, base)));
        QStringList texts;
        QSize iconSize;
        for (QLabel* label : about.findChildren<QLabel*>()) {
            // Labels are told apart by content: one with a pixmap counts as the icon, the others
            // as text.
            if (!label->pixmap().isNull()) {
                // Measured in device-independent pixels, so a 64 by 64 pixmap at a scale factor of
                // 2 still counts as 32 by 32.
                iconSize = label->pixmap().deviceIndependentSize().toSize();
            } else {
                texts << label->text();
            }
        }
        EXPECT_EQ(iconSize, QSize(32, 32));
        EXPECT_EQ(texts.size(), 2);
        EXPECT_TRUE(texts.contains(QStringLiteral("Marovel，1.0 版")));
        const auto buttons = about.findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("确定"));
        EXPECT_TRUE(buttons[0]->isDefault());
        // The application's focus widget belongs to the active window, so the box has to become
        // active before the focus is checked and a key is sent to it.
        EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &about; }));
        EXPECT_EQ(QApplication::focusWidget(), buttons[0]);
        // Closed with Enter the first time, with Esc the second.
        QTest::keyClick(QApplication::focusWidget(), opened == 1 ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_FALSE(about.isVisible());
        if (about.isVisible()) {
            about.reject();  // never leave the test waiting in the box
        }
    });

    for (int round = 1; round <= 2; ++round) {
        // A right click on the window's background opens its menu.
        const QPoint background(3, 3);
        // No control may lie under this point, or a real right click there would go to that
        // control instead of the window.
        ASSERT_EQ(window->Dialog()->childAt(background), nullptr);
        QContextMenuEvent click(QContextMenuEvent::Mouse, background,
                                window->Dialog()->mapToGlobal(background));
        QApplication::sendEvent(window->Dialog(), &click);
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(aboutItem).center());

        // Checked without waiting: the box must have opened, been answered by the observer and
        // closed before the click returned. The counts run on over both rounds, so they equal the
        // round number.
        EXPECT_EQ(opened, round);
        EXPECT_EQ(recorder.Count(EventProbe::Kind::kSysCommand, IDM_ABOUTBOX), round);
        EXPECT_TRUE(window->IsOpen());
    }
}

// --- Painting -----------------------------------------------------------------

TEST_F(EventsTest, PaintingGoesThroughTheEventTable) {
    const QColor background = window->Dialog()->palette().color(QPalette::Window);
    const QPoint inIcon(16, 3);  // the icon's dark frame, near its top edge
    ASSERT_EQ(window->Dialog()->childAt(inIcon), nullptr);
    // Taken before the handler is installed, this shows that the pixel is plain background unless
    // the handler draws the icon.
    EXPECT_EQ(window->Dialog()->grab().toImage().pixelColor(inIcon), background);

    int paints = 0;
    sink.handler = [&](const EventProbe::Event& event) {
        if (event.kind != EventProbe::Kind::kPaint) {
            return false;
        }
        ++paints;
        // The default painting has to come first; done after the icon, it could cover it.
        window->DefaultPaint();
        window->DrawIcon(0, 0, window->LoadIconResource(IDR_MAINFRAME));
        return true;
    };
    const QColor painted = window->Dialog()->grab().toImage().pixelColor(inIcon);
    // The grab makes the window paint itself at once, so no waiting is needed. It may do so more
    // than once, hence at least 1 and not exactly 1.
    EXPECT_GE(paints, 1);
    EXPECT_NE(painted, background);
    EXPECT_LT(painted.blue(), 160);  // the icon's dark blue, not the light window
}

}  // namespace
}  // namespace marovel::test
