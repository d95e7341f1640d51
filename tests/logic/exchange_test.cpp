// The Set and Read exchanges on the virtual clock: every step, every ending
// and the schedule, with a device that answers as each case needs. What is
// asserted is what the user and the hub see: the frames written and when,
// the boxes, the form, the buttons, the timers and the link.
#include <string>
#include <vector>

#include "dialog_fixture.h"

namespace marovel::test {
namespace {

const std::string kOk = "OK";
const std::string kGet = "GET";
const std::string kReset = "RESET";

std::string Record(uint8_t forwardIntervalLow) {
    std::string record(kRecordSize, '\0');
    for (int p = 0; p < 5; ++p) {
        record[16 + 16 * p] = 7;  // 57600
    }
    record[96] = static_cast<char>(forwardIntervalLow);
    record[98] = 20;
    record[102] = static_cast<char>(200);
    return record;
}

class ExchangeTest : public DialogTest {
protected:
    // Set, Read and Restore, and the profile items of the window menu: what
    // may run only while no exchange does.
    bool ButtonsEnabled() const {
        return window.IsWindowEnabled(IDC_SET) && window.IsWindowEnabled(IDC_READ) &&
               window.IsWindowEnabled(IDC_RESTORE) &&
               window.SystemMenuItemEnabled(IDM_SAVEPROFILE) &&
               window.SystemMenuItemEnabled(IDM_LOADPROFILE);
    }
    bool ButtonsDisabled() const {
        return !window.IsWindowEnabled(IDC_SET) && !window.IsWindowEnabled(IDC_READ) &&
               !window.IsWindowEnabled(IDC_RESTORE) &&
               !window.SystemMenuItemEnabled(IDM_SAVEPROFILE) &&
               !window.SystemMenuItemEnabled(IDM_LOADPROFILE);
    }
    // Answers the n-th write (counting from 1) with bytes after delayMs.
    void AnswerWrite(size_t n, int64_t delayMs, std::string bytes) {
        auto previous = link.onWrite;
        link.onWrite = [this, n, delayMs, bytes, previous](const std::string& written) {
            if (previous) {
                previous(written);
            }
            if (link.writes.size() == n) {
                link.DeliverAfter(delayMs, bytes);
            }
        };
    }
    std::vector<int64_t> WriteTimes(const std::string& bytes) const {
        std::vector<int64_t> times;
        for (const auto& write : link.writes) {
            if (write.bytes == bytes) {
                times.push_back(write.at);
            }
        }
        return times;
    }
    // Hands the window a delivery as the link's reader does, through the
    // window's cross-thread channel (here on the window thread itself).
    void Deliver(const std::string& bytes, uintptr_t wParam = 1) {
        RxBlock block{};
        block.length = static_cast<uint32_t>(bytes.size());
        std::memcpy(block.data, bytes.data(), bytes.size());
        window.GetSafeHwnd()->Send(WM_HUB_RX, wParam, reinterpret_cast<intptr_t>(&block));
    }
    // Nothing more happens once the exchange has ended: no frame, no box, no
    // timer, for longer than a whole Read.
    void ExpectNothingAfterTheEnd() {
        const size_t writes = link.writes.size();
        const size_t boxes = window.Boxes().size();
        window.Advance(10000);
        EXPECT_EQ(link.writes.size(), writes);
        EXPECT_EQ(window.Boxes().size(), boxes);
        EXPECT_EQ(window.TimerPeriod(ID_TIMER_SET), 0u);
        EXPECT_EQ(window.TimerPeriod(ID_TIMER_GET), 0u);
    }
};

// --- Write exchange ---------------------------------------------------------

TEST_F(ExchangeTest, SetOpensSendsOnceAndAsksAfterOkWithinTheTick) {
    AnswerWrite(1, 150, kOk);
    window.ScriptAnswer(IDNO);
    window.Click(IDC_SET);
    EXPECT_TRUE(ButtonsDisabled());
    EXPECT_TRUE(window.IsWindowEnabled(IDOK));  // Close stays usable
    window.RunUntil(2000);

    EXPECT_EQ(link.openedPorts, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(link.openTimes, std::vector<int64_t>{400});
    ASSERT_EQ(link.writes.size(), 1u);
    EXPECT_EQ(link.writes[0].at, 600);
    EXPECT_EQ(link.writes[0].bytes.size(), kSetFrameSize);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "配置成功，是否重启设备？");
    EXPECT_EQ(window.Boxes()[0].title, "询问");
    EXPECT_EQ(window.Boxes()[0].type, MB_YESNO);
    EXPECT_EQ(window.Boxes()[0].shownAt, 800);
}

struct FailedSetCase {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> deviceBytes;  // ms after the frame, bytes
    std::vector<std::pair<int64_t, std::string>> beforeFrame;  // ms after the open
};

TEST(SetExchange, FailsWithoutExactlyOkInTime) {
    const FailedSetCase cases[] = {
        {"silent", {}, {}},
        {"late OK", {{250, kOk}}, {}},
        {"OK with line end", {{50, "OK\r\n"}}, {}},
        {"wrong two bytes", {{50, "NO"}}, {}},
        {"stray byte before the frame", {{50, kOk}}, {{100, std::string(1, '\0')}}},
        {"only the O", {{50, "O"}}, {}},
        {"the K after the check", {{50, "O"}, {210, "K"}}, {}},
    };
    for (const FailedSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        for (const auto& [delay, bytes] : c.beforeFrame) {
            s.window.At(400 + delay, [&s, bytes] { s.link.DeliverAfter(0, bytes); });
        }
        s.link.onWrite = [&](const std::string& written) {
            if (written.size() == kSetFrameSize) {
                for (const auto& [delay, bytes] : c.deviceBytes) {
                    s.link.DeliverAfter(delay, bytes);
                }
            }
        };
        s.window.Click(IDC_SET);
        s.window.RunUntil(3000);
        ASSERT_EQ(s.window.Boxes().size(), 1u);
        const auto& box = s.window.Boxes()[0];
        EXPECT_EQ(box.text, "通讯格式配置失败，请重试");
        EXPECT_EQ(box.title, "提示");
        EXPECT_EQ(box.type, MB_OK);
        EXPECT_EQ(box.shownAt, 800);
        EXPECT_EQ(s.link.writes.size(), 1u);  // sent once, no retry
        EXPECT_FALSE(s.link.IsOpen());
        EXPECT_EQ(s.link.closeTimes, std::vector<int64_t>{800});
        EXPECT_TRUE(s.window.IsWindowEnabled(IDC_SET) && s.window.IsWindowEnabled(IDC_READ) &&
                    s.window.IsWindowEnabled(IDC_RESTORE));
        EXPECT_EQ(s.window.TimerPeriod(ID_TIMER_SET), 0u);
        s.window.Advance(10000);  // and nothing follows
        EXPECT_EQ(s.link.writes.size(), 1u);
        EXPECT_EQ(s.window.Boxes().size(), 1u);
    }
}

TEST_F(ExchangeTest, OkInTwoDeliveriesIsRecognisedWhenTheKArrives) {
    AnswerWrite(1, 20, "O");
    AnswerWrite(1, 190, "K");  // 10 ms before the check
    window.Click(IDC_SET);
    window.RunUntil(1200);
    ASSERT_FALSE(window.Boxes().empty());
    EXPECT_EQ(window.Boxes()[0].text, "配置成功，是否重启设备？");
    EXPECT_EQ(window.Boxes()[0].shownAt, 800);
}

TEST_F(ExchangeTest, YesSendsResetAfter100msAndReportsTheRestart100msLater) {
    AnswerWrite(1, 10, kOk);
    window.ScriptAnswer(IDYES, 700);  // the user takes 0.7 s to answer
    window.ScriptAnswer(IDOK, 50);
    window.Click(IDC_SET);
    // While the notice is shown, the buttons are still disabled.
    bool disabledDuringNotice = false;
    window.At(1500 + 100 + 100 + 25, [&] { disabledDuringNotice = ButtonsDisabled(); });
    window.RunUntil(3000);

    ASSERT_EQ(window.Boxes().size(), 2u);
    EXPECT_EQ(window.Boxes()[0].closedAt, 1500);
    EXPECT_EQ(WriteTimes(kReset), std::vector<int64_t>{1600});
    EXPECT_EQ(window.Boxes()[1].text, "设备重启完成");
    EXPECT_EQ(window.Boxes()[1].title, "提示");
    EXPECT_EQ(window.Boxes()[1].shownAt, 1700);
    EXPECT_TRUE(disabledDuringNotice);
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.closeTimes, std::vector<int64_t>{1700});
    EXPECT_EQ(window.TimerPeriod(ID_TIMER_SET), 0u);
    ExpectNothingAfterTheEnd();
}

TEST_F(ExchangeTest, NoSendsNothingReenablesAfter100msAndLeavesTheLinkOpen) {
    AnswerWrite(1, 10, kOk);
    window.ScriptAnswer(IDNO, 300);
    window.Click(IDC_SET);
    window.RunUntil(1100 + 99);
    EXPECT_TRUE(ButtonsDisabled());
    window.RunUntil(1100 + 100);
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(link.writes.size(), 1u);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(window.TimerPeriod(ID_TIMER_SET), 0u);

    // Bytes that arrive meanwhile are gathered, but the next exchange starts
    // with an empty reply: its record alone meets the 104 bytes.
    link.DeliverAfter(10, "xyz");
    window.Advance(20);
    AnswerWrite(2, 10, Record(0x21));

    // The next exchange closes the link at its first tick.
    const int64_t press = window.Now();
    window.Click(IDC_READ);
    window.RunUntil(press + 200);
    EXPECT_EQ(link.closeTimes, std::vector<int64_t>{press + 200});
    window.RunUntil(press + 400);
    EXPECT_TRUE(link.IsOpen());
    window.RunUntil(press + 2000);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "33");
    ASSERT_EQ(window.Boxes().size(), 2u);
    EXPECT_EQ(window.Boxes()[1].text, "读取配置信息成功");
    EXPECT_EQ(window.Boxes()[1].shownAt, press + 1000);
}

TEST_F(ExchangeTest, EditsAfterPressingSetAreNotSent) {
    window.Click(IDC_SET);
    window.RunUntil(300);
    window.SetCurSel(IDC_HUB_BAUD, 9);
    window.SetItemText(IDC_FORWARD_INTERVAL, "999");
    window.Click(IDC_MULTI_MASTER);
    window.RunUntil(600);
    ASSERT_EQ(link.writes.size(), 1u);
    const std::string& frame = link.writes[0].bytes;
    EXPECT_EQ(frame[20], 3);
    EXPECT_EQ(frame.substr(100, 2), Bytes({0x0A, 0x00}));
    EXPECT_EQ(frame.substr(104, 2), Bytes({0x00, 0x00}));
}

// --- Read exchange ----------------------------------------------------------

TEST_F(ExchangeTest, ReadAnsweredAtOnceFillsTheFormAndSucceedsAt1000ms) {
    AnswerWrite(1, 5, Record(0x33));
    window.Click(IDC_READ);
    window.RunUntil(700);
    // The record reaches the form the moment it completes, before the notice.
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "51");
    EXPECT_EQ(window.GetLBText(IDC_HUB_BAUD, window.GetCurSel(IDC_HUB_BAUD)), "57600");
    EXPECT_TRUE(window.Boxes().empty());
    window.RunUntil(3000);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取配置信息成功");
    EXPECT_EQ(window.Boxes()[0].title, "提示");
    EXPECT_EQ(window.Boxes()[0].shownAt, 1000);
    EXPECT_EQ(WriteTimes(kGet), std::vector<int64_t>{600});
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(ButtonsEnabled());
    ExpectNothingAfterTheEnd();
}

TEST_F(ExchangeTest, ReadAnsweredFromTheFifthGetSucceedsAt2600ms) {
    AnswerWrite(5, 100, Record(1));
    window.Click(IDC_READ);
    window.RunUntil(5000);
    EXPECT_EQ(WriteTimes(kGet), (std::vector<int64_t>{600, 1000, 1400, 1800, 2200}));
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取配置信息成功");
    EXPECT_EQ(window.Boxes()[0].shownAt, 2600);
}

TEST_F(ExchangeTest, SilentDeviceGets20GetsThenFailsAt8400ms) {
    window.Click(IDC_READ);
    window.RunUntil(12000);
    std::vector<int64_t> expected;
    for (int k = 1; k <= 20; ++k) {
        expected.push_back(400 * k + 200);
    }
    EXPECT_EQ(WriteTimes(kGet), expected);
    EXPECT_EQ(link.writes.size(), 20u);  // and no 21st
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取通讯格式配置失败，请重试");
    EXPECT_EQ(window.Boxes()[0].shownAt, 8400);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");  // form untouched
}

TEST_F(ExchangeTest, PartialAnswerThenFullRecordNeverMatchesAndFailsAtThe20thCheck) {
    AnswerWrite(1, 50, std::string(50, 'x'));
    AnswerWrite(2, 50, Record(9));
    window.Click(IDC_READ);
    window.RunUntil(9000);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取通讯格式配置失败，请重试");
    EXPECT_EQ(window.Boxes()[0].shownAt, 8400);
}

TEST_F(ExchangeTest, RecordCompletingAfterItsCheckIsShownAndReportedAtTheNextCheck) {
    // The first GET (600 ms) is answered at 850 ms: after the check at 800,
    // before the next GET is due at 1000. The form shows the record, so no
    // second GET goes out and the check at 1200 reports the success.
    AnswerWrite(1, 250, Record(0x44));
    window.Click(IDC_READ);
    window.RunUntil(9000);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "68");
    EXPECT_EQ(WriteTimes(kGet), std::vector<int64_t>{600});
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取配置信息成功");
    EXPECT_EQ(window.Boxes()[0].shownAt, 1400);
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(ExchangeTest, RecordAfterTheNextGetSucceedsAtThatCheck) {
    // Answer to the first GET arrives at 1100 ms, after the second GET (1000).
    AnswerWrite(1, 500, Record(2));
    window.Click(IDC_READ);
    window.RunUntil(3000);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取配置信息成功");
    EXPECT_EQ(window.Boxes()[0].shownAt, 1400);
}

TEST_F(ExchangeTest, RecordInTwoPiecesReachesTheFormWithTheSecond) {
    const std::string record = Record(0x55);
    window.Click(IDC_READ);
    window.RunUntil(600);
    Deliver(record.substr(0, 60));
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    Deliver(record.substr(60));
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "85");
    window.RunUntil(2000);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取配置信息成功");
    EXPECT_EQ(window.Boxes()[0].shownAt, 1000);
}

// Once the total has passed 104 without meeting it, no delivery of that
// exchange is a record: the form keeps its values and the Read fails.
TEST_F(ExchangeTest, TotalPassingTheRecordLengthAppliesNothing) {
    window.Click(IDC_READ);
    window.RunUntil(600);
    Deliver(std::string(100, '\x01'));
    Deliver(std::string(8, '\x01'));
    Deliver(Record(3));
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    AnswerWrite(2, 10, Record(3));  // the second GET answered whole, too late
    window.RunUntil(9000);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取通讯格式配置失败，请重试");
    EXPECT_EQ(WriteTimes(kGet).size(), kMaxGetSends);
}

// A WM_HUB_RX whose wParam is not 1 adds nothing to the reply: the record
// delivered after it still meets the 104 bytes alone.
TEST_F(ExchangeTest, DeliveryWithWParamOtherThanOneChangesNothing) {
    window.Click(IDC_READ);
    window.RunUntil(600);
    Deliver(Record(4), 0);
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
    Deliver(Record(5));
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "5");
    window.RunUntil(2000);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取配置信息成功");
}

TEST_F(ExchangeTest, DeliveryBetweenExchangesUnderTheReadKindFillsTheForm) {
    window.Click(IDC_READ);
    window.RunUntil(9000);  // fails: nobody answered
    ASSERT_EQ(window.Boxes().size(), 1u);
    Deliver(Record(0x66));
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "102");
    EXPECT_EQ(window.Boxes().size(), 1u);  // no notice for it
}

// More than the reply can hold is cut, never written past its end (the
// sanitizer builds would see that); the exchange goes on to its ending.
TEST_F(ExchangeTest, AFloodOfBytesEndsTheReadAsAnyWrongAnswerDoes) {
    window.Click(IDC_READ);
    window.RunUntil(600);
    Deliver(std::string(2048, 'a'));
    Deliver("bbb");
    Deliver(std::string(2048, 'c'));
    window.RunUntil(9000);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取通讯格式配置失败，请重试");
    EXPECT_EQ(window.GetItemText(IDC_FORWARD_INTERVAL), "10");
}

// The flag of a complete reply outlives its exchange, and the exchange
// start leaves it: only the first send lowers it. An exchange after one that
// got its reply, against a device that stays silent, still fails at its check.
TEST(StartingAgain, AReplyOfTheExchangeBeforeDoesNotPassTheNextCheck) {
    struct Case {
        const char* name;
        int first;   // the exchange that gets its reply
        int answer;  // to the restart question, for a Set
        int second;  // the exchange against a silent device
        const char* failure;
        int64_t failedAfter;  // ms from the second press
    };
    const Case cases[] = {
        {"Read, then Read", IDC_READ, IDYES, IDC_READ, "读取通讯格式配置失败，请重试", 8400},
        {"Set declined, then Set", IDC_SET, IDNO, IDC_SET, "通讯格式配置失败，请重试", 800},
        {"Set declined, then Read", IDC_SET, IDNO, IDC_READ, "读取通讯格式配置失败，请重试", 8400},
        {"Read, then Set", IDC_READ, IDYES, IDC_SET, "通讯格式配置失败，请重试", 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        s.link.onWrite = [&s](const std::string& written) {
            if (written == "GET") {
                s.link.DeliverAfter(10, Record(7));
            } else if (written.size() == kSetFrameSize) {
                s.link.DeliverAfter(10, "OK");
            }
        };
        s.window.ScriptAnswer(c.answer);
        s.window.Click(c.first);
        s.window.RunUntil(3000);
        ASSERT_FALSE(s.window.Boxes().empty());
        const size_t boxes = s.window.Boxes().size();

        s.link.onWrite = nullptr;  // silent from now on
        const int64_t press = s.window.Now();
        s.window.Click(c.second);
        s.window.RunUntil(press + 10000);
        ASSERT_EQ(s.window.Boxes().size(), boxes + 1);
        EXPECT_EQ(s.window.Boxes().back().text, c.failure);
        EXPECT_EQ(s.window.Boxes().back().shownAt, press + c.failedAfter);
    }
}

// --- Open failures and the buttons -------------------------------------------

TEST_F(ExchangeTest, OpenFailureEndsBothExchangesWithItsNoticeAndItsReason) {
    link.openFailure.stage = LinkFailureStage::kBusy;
    link.openFailure.holderPid = 4242;
    link.openFailure.holderName = "minicom";
    for (int button : {IDC_SET, IDC_READ}) {
        link.openFails = true;
        const size_t boxes = window.Boxes().size();
        const int64_t press = window.Now();
        window.Click(button);
        window.RunUntil(press + 1000);
        ASSERT_EQ(window.Boxes().size(), boxes + 1);
        const auto& box = window.Boxes().back();
        EXPECT_EQ(box.text,
                  "串口打开失败，请重试\n串口被占用：进程 4242 (minicom) 正在使用 /dev/ttyUSB0");
        EXPECT_EQ(box.title, "提示");
        EXPECT_EQ(box.shownAt, press + 400);
        EXPECT_TRUE(link.writes.empty());
        EXPECT_TRUE(ButtonsEnabled());
        EXPECT_EQ(window.TimerPeriod(button == IDC_SET ? ID_TIMER_SET : ID_TIMER_GET), 0u);
    }
}

TEST_F(ExchangeTest, NoSelectedPortEndsWithTheOpenFailureWithoutTryingToOpen) {
    ports.clear();
    window.DropDown(IDC_PORT);
    ASSERT_EQ(window.GetCurSel(IDC_PORT), -1);
    window.Click(IDC_READ);
    window.RunUntil(1000);
    EXPECT_TRUE(link.openedPorts.empty());
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text,
              "串口打开失败，请重试\n未选择串口：请在列表中选择与设备集线口相连的串口");
}

TEST_F(ExchangeTest, ButtonsStayDisabledUntilEachNoticeIsDismissed) {
    struct Case {
        int button;
        std::string answer;  // what the device answers to the first write
        bool openFails;
    };
    const Case cases[] = {
        {IDC_SET, "", false},          // Set fails
        {IDC_READ, Record(1), false},  // Read succeeds
        {IDC_READ, "", false},         // Read fails
        {IDC_SET, "", true},           // open failure
    };
    for (const Case& c : cases) {
        link.openFails = c.openFails;
        link.onWrite = nullptr;
        if (!c.answer.empty()) {
            AnswerWrite(link.writes.size() + 1, 10, c.answer);
        }
        bool disabledWhileShown = false;
        const size_t boxes = window.Boxes().size();
        window.ScriptAnswer(IDOK, 30);
        const int64_t press = window.Now();
        window.Click(c.button);
        // Look at the buttons while the notice is on screen.
        for (int64_t t = press + 1; t < press + 9000; t += 50) {
            window.At(t, [&, boxes] {
                if (window.Boxes().size() == boxes + 1 &&
                    window.Boxes().back().closedAt == window.Boxes().back().shownAt) {
                    disabledWhileShown = disabledWhileShown || ButtonsDisabled();
                }
            });
        }
        window.RunUntil(press + 9000);
        ASSERT_EQ(window.Boxes().size(), boxes + 1);
        EXPECT_TRUE(disabledWhileShown) << window.Boxes().back().text;
        EXPECT_TRUE(ButtonsEnabled()) << window.Boxes().back().text;
    }
}

// The profile items cannot be chosen while an exchange runs (no file dialog
// comes up under its notices); About can. After the ending they work again.
TEST_F(ExchangeTest, ProfileItemsCannotBeChosenWhileAnExchangeRuns) {
    AnswerWrite(1, 10, Record(1));
    const int64_t press = window.Now();
    window.Click(IDC_READ);
    window.RunUntil(press + 500);  // the GET is out, the record in, the report not yet
    ASSERT_TRUE(window.Boxes().empty());
    EXPECT_TRUE(ButtonsDisabled());
    window.SystemCommand(IDM_LOADPROFILE);
    window.SystemCommand(IDM_SAVEPROFILE);
    EXPECT_TRUE(window.FileDialogs().empty());
    window.SystemCommand(IDM_ABOUTBOX);
    EXPECT_EQ(window.ModalDialogs(), std::vector<int>{IDD_ABOUTBOX});

    window.RunUntil(press + 1000);
    ASSERT_EQ(window.Boxes().size(), 1u);
    EXPECT_EQ(window.Boxes()[0].text, "读取配置信息成功");
    EXPECT_TRUE(ButtonsEnabled());
    window.SystemCommand(IDM_LOADPROFILE);
    EXPECT_EQ(window.FileDialogs(), std::vector<std::string>{"从文件载入配置"});
}

}  // namespace
}  // namespace marovel::test
