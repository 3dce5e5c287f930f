// The message box: its modes run as real modal loops driven by timers, the key capture as a table, the
// event-bound box closed from another thread, and the wrappers called from a worker.
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "controls/msgdlg.h"
#include "foundation/globals.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"

namespace {

using Action = std::function<void(CMsgDlg&)>;

// Runs show() while a timer hands every box that opens to the next action. A box still open after five
// seconds fails the test and is ended.
template <class F>
auto Drive(std::deque<Action> actions, F show) {
  // The handle of the box served last. The timer fires every 5 ms while a box stays open, and
  // without this check the same box would use up the actions meant for the boxes after it.
  plat::HWND last = 0;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = dynamic_cast<CMsgDlg*>(QApplication::activeModalWidget());
    if (!dlg || dlg->GetSafeHwnd() == last || actions.empty()) return;
    // The handle is noted and the action taken off the queue before it runs, so a timer tick
    // during the action cannot start it a second time.
    last = dlg->GetSafeHwnd();
    Action act = std::move(actions.front());
    actions.pop_front();
    act(*dlg);
  });
  QTimer watchdog;
  // There is one watchdog for the whole call, counted from its start, not one for each box. Ending
  // with 99 makes show return a result that no test expects, instead of hanging the program.
  watchdog.setSingleShot(true);
  watchdog.setInterval(5000);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    if (auto* dlg = dynamic_cast<CMsgDlg*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "box left open";
      dlg->EndDialog(99);
    }
  });
  // Both timers need an event loop on this thread, which show must run, either as the modal loop
  // of a box or by calling processEvents. They are destroyed when Drive returns, so their
  // references to its locals end with them.
  poll.start();
  watchdog.start();
  return show();
}

// The events are sent directly to the widget, so neither the focus nor the real mouse matters. The
// point lies 5 pixels inside, so the widget must be larger than that. The release names the left
// button as its cause but lists no button as still down.
void Click(QWidget& w) {
  const QPointF at(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, w.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &press);
  QCoreApplication::sendEvent(&w, &release);
}

// A box with an edit field gets its keys through the field, as it would with the focus there; a
// box without one gets them itself. Sent events do not follow the focus, so the target has to be
// chosen here.
QWidget* KeyTarget(CMsgDlg& d) { return d.m_pEdit ? static_cast<QWidget*>(d.m_pEdit.get()) : &d; }

// A scan of 0 stands for a key with no physical code. Tests that care about the physical key pass
// the evdev code plus 8. The press may already end the box, and the release is still sent, so the
// box object must outlive both.
void Key(CMsgDlg& d, int key, const QString& text = {}, quint32 scan = 0, bool autoRepeat = false) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, scan, 0, 0, text, autoRepeat);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, scan, 0, 0, text, autoRepeat);
  QCoreApplication::sendEvent(KeyTarget(d), &press);
  QCoreApplication::sendEvent(KeyTarget(d), &release);
}

// Qt's codes for Latin letters are those of the capitals, while the text keeps its case: "a" is
// sent as Key_A with the text "a". Digits and the space use their own character codes.
void Type(CMsgDlg& d, const QString& s) {
  for (QChar c : s) Key(d, c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c));
}

class MsgDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedDir = g_szAppDir;
    g_szAppDir = KBC_SOURCE_DIR "/data";  // the shipped skins
    // The three captions differ, so a test can tell the single button of a message ("Fine") from
    // the first button of a box with two ("Yes").
    tc_ok = u"Fine";
    tc_msg7 = u"Yes";
    tc_msg8 = u"No";
    // The tests that check positions compute them from this rectangle, so a change here must be
    // carried over to their sums.
    m_parent.setGeometry(100, 80, 1000, 600);
    m_parent.show();
  }
  void TearDown() override { g_szAppDir = m_savedDir; }
  std::filesystem::path m_savedDir;
  QWidget m_parent;
};

enum class Act { Ok, Cancel, Close, Enter, Esc, EscF1ThenOk };

void Do(CMsgDlg& d, Act act) {
  switch (act) {
    case Act::Ok: Click(d.m_btnOK); break;
    case Act::Cancel: Click(d.m_btnCancel); break;
    case Act::Close: Click(d.m_btnClose); break;
    case Act::Enter: Key(d, Qt::Key_Return, QStringLiteral("\r")); break;
    case Act::Esc: Key(d, Qt::Key_Escape); break;
    case Act::EscF1ThenOk:
      // Neither key may end a message box. This is checked before the click, because afterwards
      // the box has ended anyway.
      Key(d, Qt::Key_Escape);
      Key(d, Qt::Key_F1);
      EXPECT_FALSE(d.IsEnded());
      Click(d.m_btnOK);
      break;
  }
}

// Each case opens a box through its public wrapper, types, ends it one way and compares the result
// and the output. Text, number and question boxes answer 1 or 0, while a message passes on IDOK or
// IDCANCEL.
TEST_F(MsgDlgTest, ModesEndWithTheirResults) {
  struct Case {
    const char* name;
    int mode;
    const char16_t* init;
    QString typed;
    Act act;
    int ret;
    std::u16string out;  // text, or the number as text; "" for the other modes
  };
  // Some rows look alike but differ. An empty text counts as a cancel (0, "old" kept), while an
  // empty number is accepted as 0. "1a2" gives 12 because the letter is dropped. Typing 5 over an
  // initial 4 gives 5 and not 45, because the initial text is selected when the box opens.
  const Case cases[] = {
      {"text ok", MSGDLG_TEXT, nullptr, "abc", Act::Ok, 1, u"abc"},
      {"text enter", MSGDLG_TEXT, nullptr, "x y", Act::Enter, 1, u"x y"},
      {"text empty", MSGDLG_TEXT, nullptr, "", Act::Ok, 0, u"old"},
      {"text cancel", MSGDLG_TEXT, nullptr, "abc", Act::Cancel, 0, u"old"},
      {"text close", MSGDLG_TEXT, nullptr, "abc", Act::Close, 0, u"old"},
      {"text esc cancels", MSGDLG_TEXT, nullptr, "q", Act::Esc, 0, u"old"},
      {"number digits only", MSGDLG_NUMBER, nullptr, "1a2", Act::Ok, 1, u"12"},
      {"number initial", MSGDLG_NUMBER, u"42", "", Act::Ok, 1, u"42"},
      {"number initial replaced by typing", MSGDLG_NUMBER, u"4", "5", Act::Enter, 1, u"5"},
      {"number empty", MSGDLG_NUMBER, nullptr, "", Act::Ok, 1, u"0"},
      {"number cancel", MSGDLG_NUMBER, u"42", "", Act::Cancel, 0, u"-7"},
      {"number close", MSGDLG_NUMBER, u"42", "", Act::Close, 0, u"-7"},
      {"question ok", MSGDLG_YESNO, nullptr, "", Act::Ok, 1, u""},
      {"question enter", MSGDLG_YESNO, nullptr, "", Act::Enter, 1, u""},
      {"question cancel", MSGDLG_YESNO, nullptr, "", Act::Cancel, 0, u""},
      {"question close", MSGDLG_YESNO, nullptr, "", Act::Close, 0, u""},
      {"question esc cancels", MSGDLG_YESNO, nullptr, "", Act::Esc, 0, u""},
      {"message ok", MSGDLG_MESSAGE, nullptr, "", Act::Ok, plat::IDOK, u""},
      {"message enter", MSGDLG_MESSAGE, nullptr, "", Act::Enter, plat::IDOK, u""},
      {"message esc f1", MSGDLG_MESSAGE, nullptr, "", Act::EscF1ThenOk, plat::IDOK, u""},
      {"message close", MSGDLG_MESSAGE, nullptr, "", Act::Close, plat::IDCANCEL, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is set only inside the action, so a box that never opened leaves -1 and fails the
    // comparison below.
    int mode = -1;
    const Action act = [&](CMsgDlg& d) {
      mode = d.m_nMode;
      if (!c.typed.isEmpty()) Type(d, c.typed);
      Do(d, c.act);
    };
    // These start values show whether a wrapper wrote its output: after a cancel, "old" and -7
    // must still be there.
    std::u16string text = u"old";
    int number = -7;
    int ret = -1;
    // It stays empty for questions and messages, which have no output, and so matches the "" of
    // their rows.
    std::u16string out;
    switch (c.mode) {
      case MSGDLG_TEXT:
        ret = Drive({act}, [&] { return InputText(&m_parent, u"Name?", text); });
        out = text;
        break;
      case MSGDLG_NUMBER:
        ret = Drive({act}, [&] { return InputNumber(&m_parent, u"How many?", c.init, &number); });
        out = QString::number(number).toStdU16String();
        break;
      case MSGDLG_YESNO: ret = Drive({act}, [&] { return AskYesNo(&m_parent, u"Sure?") ? 1 : 0; }); break;
      default: ret = Drive({act}, [&] { return ShowMsg(&m_parent, u"Done.", nullptr); }); break;
    }
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(out, c.out);
  }
}

// The checks run inside the open box, since visibility and position mean something only while it
// is shown. This test calls DoModal itself, so a cancelled box gives IDCANCEL here and not the 0
// of the wrappers.
TEST_F(MsgDlgTest, LayoutOfTheBox) {
  struct Case {
    int mode;
    QRect ok;
    std::u16string okText;
    bool cancel, edit;
  };
  const Case cases[] = {
      {MSGDLG_MESSAGE, QRect(180, 203, 120, 34), u"Fine", false, false},
      {MSGDLG_TEXT, QRect(91, 203, 120, 34), u"Yes", true, true},
      {MSGDLG_NUMBER, QRect(91, 203, 120, 34), u"Yes", true, true},
      {MSGDLG_KEY, QRect(91, 203, 120, 34), u"Yes", true, true},
      {MSGDLG_YESNO, QRect(91, 203, 120, 34), u"Yes", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CMsgDlg dlg(&m_parent);
    dlg.m_nMode = c.mode;
    const int ret = Drive({[&](CMsgDlg& d) {
                            EXPECT_EQ(d.objectName(), QStringLiteral("VarnoxMsgTopWindow"));
                            EXPECT_EQ(d.windowTitle(), QString::fromStdU16String(gVar.pszTitle()));
                            EXPECT_EQ(d.size(), QSize(475, 250));
                            // The box is centred on the parent's window with whole-number
                            // division: 100 + 525 / 2 is 362 and 80 + 350 / 2 is 255.
                            EXPECT_EQ(d.pos(), QPoint(100 + (1000 - 475) / 2, 80 + (600 - 250) / 2));
                            EXPECT_EQ(d.m_btnOK.geometry(), c.ok);
                            EXPECT_EQ(d.m_btnOK.GetText(), c.okText);
                            EXPECT_EQ(d.m_btnCancel.isVisible(), c.cancel);
                            if (c.cancel) {
                              EXPECT_EQ(d.m_btnCancel.geometry(), QRect(267, 203, 120, 34));
                            }
                            EXPECT_TRUE(d.m_btnClose.isVisible());
                            EXPECT_EQ(d.m_btnClose.pos(), QPoint(475 - 40, 10));
                            // A failed ASSERT leaves only this lambda, which protects the use of
                            // m_pEdit below but also skips the click. The watchdog then ends the
                            // box.
                            ASSERT_EQ(d.m_pEdit != nullptr, c.edit);
                            if (c.edit) {
                              EXPECT_EQ(d.m_pEdit->geometry(), QRect(37, 105, 400, 34));
                              // The field of a key box only displays the captured keys and takes
                              // no typing.
                              EXPECT_EQ(d.m_pEdit->isReadOnly(), c.mode == MSGDLG_KEY);
                            }
                            // A box with a Cancel button is ended by it, the message box by its
                            // only button, which is why the result expected below depends on
                            // c.cancel.
                            Click(d.m_btnCancel.isVisible() ? d.m_btnCancel : d.m_btnOK);
                          }},
                          [&] { return dlg.DoModal(); });
    EXPECT_EQ(ret, c.cancel ? plat::IDCANCEL : plat::IDOK);
  }
}

// A page passes itself as the parent; a box is owned by the page's window and centred on that window.
TEST_F(MsgDlgTest, BoxOfAPageIsCentredOnThePagesWindow) {
  // The page lies off the window's centre, so the two possible answers differ: centred on the page
  // the box would be at (212, 305), on the window it is at (362, 255).
  QWidget page(&m_parent);
  page.setGeometry(0, 100, 700, 500);
  page.show();
  QPoint at;
  Drive({[&](CMsgDlg& d) {
          at = d.pos();
          Click(d.m_btnOK);
        }},
        [&] { return ShowMsg(&page, u"page"); });
  EXPECT_EQ(at, QPoint(100 + (1000 - 475) / 2, 80 + (600 - 250) / 2));
}

TEST_F(MsgDlgTest, NullMessageShowsAnEmptyBoxWithTheOkButton) {
  const int ret = Drive({[](CMsgDlg& d) {
                          EXPECT_TRUE(d.m_strText.empty());
                          EXPECT_EQ(d.m_btnOK.GetText(), u"Fine");
                          Click(d.m_btnOK);
                        }},
                        [&] { return ShowMsgText(nullptr, &m_parent); });
  EXPECT_EQ(ret, plat::IDOK);
}

// The output buffer is filled with '#' and ended at index 2, so it starts as the text "##". An
// empty input returns 0 and leaves those 2 characters. An input of 300 is cut to 259, and one of
// exactly 259 is kept whole.
TEST_F(MsgDlgTest, InputTextBufCutsTo259) {
  struct Case {
    int len, ret, kept;
  };
  for (const Case& c : {Case{300, 1, 259}, Case{259, 1, 259}, Case{3, 1, 3}, Case{0, 0, 2}}) {
    SCOPED_TRACE(c.len);
    // One element more than the wrapper may use; its '#' must survive every case.
    char16_t buf[kInputTextBufLen + 1];
    std::fill(std::begin(buf), std::end(buf), u'#');
    buf[2] = 0;
    const int ret = Drive({[&](CMsgDlg& d) {
                            d.m_pEdit->setText(QString(c.len, QChar('z')));
                            Click(d.m_btnOK);
                          }},
                          [&] { return InputTextBuf(&m_parent, u"?", buf); });
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(std::u16string(buf).size(), size_t(c.kept));
    EXPECT_EQ(buf[kInputTextBufLen], u'#');  // nothing written past the buffer
  }
  // This call runs without Drive, so a null buffer must be turned down before a box opens: nothing
  // here would end one.
  EXPECT_EQ(InputTextBuf(&m_parent, u"?", nullptr), 0);
}

TEST_F(MsgDlgTest, BoxClosedByItsEventFromAnotherThread) {
  plat::Event ev;
  // The delay lets the box open and the action look at it before the signal comes.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ev.Set();
  });
  // The action only looks. It leaves the box open, so only the event, or the watchdog after five
  // seconds, can end it.
  const int ret = Drive({[](CMsgDlg& d) {
                          EXPECT_FALSE(d.m_btnOK.isVisible());
                          EXPECT_FALSE(d.m_btnCancel.isVisible());
                          EXPECT_FALSE(d.m_btnClose.isVisible());
                        }},
                        [&] { return ShowMsg(&m_parent, u"Please wait", &ev); });
  // The thread must be joined before ev goes out of scope, and a std::thread destroyed while still
  // joinable would end the program.
  setter.join();
  EXPECT_EQ(ret, plat::IDCANCEL);
  EXPECT_FALSE(ev.IsSet());  // the waiter took the signal

  ev.Set();  // already set when the box opens: it closes at once
  // With no actions and the signal already there, the watchdog's 99 is the only other way out, so
  // IDCANCEL proves that the event closed the box.
  EXPECT_EQ(Drive({}, [&] { return ShowMsg(&m_parent, u"Please wait", &ev); }), plat::IDCANCEL);
}

TEST_F(MsgDlgTest, BoxEndedBeforeItsEventLeavesNoWaiterBehind) {
  plat::Event ev;
  const auto t0 = std::chrono::steady_clock::now();
  // The wait box shows no buttons, yet Enter still ends it with IDOK. The event is not set at this
  // point, so the box must give up its wait by itself, and the time limit checks that it does so
  // promptly.
  const int first = Drive({[](CMsgDlg& d) { Key(d, Qt::Key_Return); }},
                          [&] { return ShowMsg(&m_parent, u"Please wait", &ev); });
  EXPECT_EQ(first, plat::IDOK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The job finishes later: no waiter of the ended box may take the signal or close another box.
  ev.Set();
  const int second = Drive({[](CMsgDlg& d) {
                             // The click is held back for 150 ms to give a leftover waiter time to
                             // close this box first, which would show as a result other than IDOK.
                             // Passing &d as the context drops the timer if the box is destroyed
                             // earlier.
                             QTimer::singleShot(150, &d, [&d] { Click(d.m_btnOK); });
                           }},
                           [&] { return ShowMsg(&m_parent, u"Next", nullptr); });
  EXPECT_EQ(second, plat::IDOK);
  // Nobody may have taken the signal: neither the ended box nor the second one, which was opened
  // without an event.
  EXPECT_TRUE(ev.IsSet());
}

TEST_F(MsgDlgTest, WrappersFromAWorkerShowTheBoxOnTheUiThread) {
  // Only done is read while the worker runs, so only it is atomic. The other results are read
  // after the join, which makes the worker's writes visible.
  std::atomic<bool> done{false};
  int ret = -1, number = 0;
  std::u16string text;
  bool onUi = false;
  // There is one action for each of the worker's three calls, in the same order. Each wrapper
  // blocks the worker until its box has ended, so the boxes cannot overlap.
  std::deque<Action> actions = {
      [&](CMsgDlg& d) {
        // Both the thread that owns the box and the thread running the action are compared with
        // the application's own thread.
        onUi = d.thread() == QApplication::instance()->thread() && QThread::currentThread() == d.thread();
        Click(d.m_btnOK);
      },
      [](CMsgDlg& d) {
        d.m_pEdit->setText("hi");
        Click(d.m_btnOK);
      },
      [](CMsgDlg& d) {
        d.m_pEdit->setText("17");
        Click(d.m_btnOK);
      },
  };
  Drive(std::move(actions), [&] {
    // The UI thread must keep handling events until done is set. Joining at once would block it,
    // and the worker would wait forever for a box that could never open.
    std::thread worker([&] {
      ret = ShowMsg(nullptr, u"From the worker", nullptr);
      InputText(nullptr, u"?", text);
      InputNumber(nullptr, u"?", nullptr, &number);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return 0;
  });
  EXPECT_TRUE(onUi);
  EXPECT_EQ(ret, plat::IDOK);
  EXPECT_EQ(text, u"hi");
  EXPECT_EQ(number, 17);
}

TEST_F(MsgDlgTest, HandlerSeamDrivesTheBoxWithoutShowingIt) {
  std::u16string seen;
  // The handler gets a box that is already laid out, with its edit field in place, but not shown.
  // If it ends the box, that result wins: ClickOk makes InputText return 1 although the handler
  // returns 0.
  SetMsgDlgHandler([&](CMsgDlg& d) -> int {
    seen = d.m_strText;
    EXPECT_FALSE(d.isVisible());
    if (d.m_nMode == MSGDLG_TEXT) {
      d.m_pEdit->setText("seam");
      d.ClickOk();
      return 0;
    }
    return plat::IDCANCEL;  // not ended: the handler's answer counts
  });
  std::u16string out;
  EXPECT_EQ(InputText(&m_parent, u"Name?", out), 1);
  EXPECT_EQ(out, u"seam");
  EXPECT_EQ(seen, u"Name?");
  EXPECT_FALSE(AskYesNo(&m_parent, u"Sure?"));
  EXPECT_EQ(seen, u"Sure?");
  // The handler stays set beyond this test and refers to its local variable, so it must be removed
  // before the test returns; later tests need real boxes again.
  SetMsgDlgHandler(nullptr);
}

TEST_F(MsgDlgTest, KeyCaptureRunEndsOnlyWithTheMouse) {
  CMsgDlg dlg(&m_parent);
  dlg.m_nMode = MSGDLG_KEY;
  dlg.m_strTitle = u"Press a key";
  const int ret = Drive({[](CMsgDlg& d) {
                          // The scan codes are evdev codes plus 8, as X11 and Wayland keyboards
                          // report them: 29 is left Ctrl, 30 is A, 28 is Enter and 1 is Esc.
                          Key(d, Qt::Key_Control, {}, 29 + 8);
                          Key(d, Qt::Key_A, "a", 30 + 8);
                          // Enter and Esc, which end the other input boxes, are keys to be
                          // captured here, so the box must still be open after both.
                          Key(d, Qt::Key_Return, "\r", 28 + 8);
                          Key(d, Qt::Key_Escape, {}, 1 + 8);
                          EXPECT_FALSE(d.IsEnded());
                          Click(d.m_btnOK);
                        }},
                        [&] { return dlg.DoModal(); });
  EXPECT_EQ(ret, plat::IDOK);
  EXPECT_EQ(dlg.m_byModifiers, kModLCtrl);
  EXPECT_EQ(dlg.m_byKey1, 'A');
  EXPECT_EQ(dlg.m_byKey2, 0x0D);  // Esc came third and was ignored
  // The field must show the same combination that the members hold.
  EXPECT_EQ(dlg.m_pEdit->text(), QString::fromStdU16String(FormatKeyComboLR(kModLCtrl, 'A', 0x0D)));
}

// One key event: a Windows virtual key code and whether the key goes up, which is passed on as the
// flag 0x80.
struct Step {
  unsigned vk;
  bool up;
};

// The two flags are set on the box before its layout, then the steps run, and the last three
// values are what the box must hold afterwards.
struct CaptureCase {
  const char* name;
  int single, noMods;
  std::vector<Step> steps;
  uint8_t mods, key1, key2;
};

TEST(MsgDlgCapture, CaptureStateMachine) {
  // By default modifiers add up and the first two different keys are kept: left Shift, right Alt
  // and right Win give 0x02 | 0x40 | 0x80 = 0xC2. In single mode the newest press replaces
  // everything, so A and then right Shift leave 0x20 and no key. The no-modifiers flag has an
  // effect only together with single mode. The low byte of 0x141 is 'A', so a code cut to a byte
  // would wrongly be taken as that key.
  const CaptureCase cases[] = {
      {"ctrl a b, c ignored", 0, 0, {{0xA2, 0}, {'A', 0}, {'B', 0}, {'C', 0}}, 0x01, 'A', 'B'},
      {"same key twice is one key", 0, 0, {{'A', 0}, {'A', 1}, {'A', 0}}, 0, 'A', 0},
      {"releases change nothing", 0, 0, {{'A', 0}, {'A', 1}, {0xA2, 1}, {'B', 1}}, 0, 'A', 0},
      {"modifiers accumulate", 0, 0, {{0xA0, 0}, {0xA5, 0}, {0x5C, 0}, {'K', 0}}, 0x02 | 0x40 | 0x80, 'K', 0},
      {"no-modifiers alone changes nothing", 0, 1, {{0xA2, 0}, {'A', 0}}, 0x01, 'A', 0},
      {"single: ctrl then a", 1, 0, {{0x11, 0}, {'A', 0}}, 0, 'A', 0},
      {"single: last modifier wins", 1, 0, {{'A', 0}, {0xA1, 0}}, 0x20, 0, 0},
      {"single: keys replace", 1, 0, {{'A', 0}, {'A', 1}, {'B', 0}}, 0, 'B', 0},
      {"single no-modifiers: modifiers ignored", 1, 1, {{'A', 0}, {0xA0, 0}, {0x12, 0}}, 0, 'A', 0},
      {"single no-modifiers: modifier alone", 1, 1, {{0xA3, 0}}, 0, 0, 0},
      {"codes past a byte ignored", 0, 0, {{0x141, 0}}, 0, 0, 0},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture needs only the layout: the box has no parent, is never shown and runs no loop.
    CMsgDlg dlg;
    dlg.m_nMode = MSGDLG_KEY;
    dlg.m_bSingleKey = c.single;
    dlg.m_bNoModifiers = c.noMods;
    dlg.InitLayout();
    for (const Step& s : c.steps) dlg.OnCaptureKey(s.vk, s.up ? 0x80 : 0);
    EXPECT_EQ(dlg.m_byModifiers, c.mods);
    EXPECT_EQ(dlg.m_byKey1, c.key1);
    EXPECT_EQ(dlg.m_byKey2, c.key2);
  }
}

TEST(MsgDlgCapture, ModifierBits) {
  // The right-hand keys use the left-hand bits shifted up by four, so left Ctrl is 0x01 and right
  // Ctrl 0x10. The codes without a side (0x10, 0x11, 0x12) count as left.
  const std::pair<unsigned, uint8_t> bits[] = {{0x10, 0x02}, {0x11, 0x01}, {0x12, 0x04}, {0x5B, 0x08},
                                               {0x5C, 0x80}, {0xA0, 0x02}, {0xA1, 0x20}, {0xA2, 0x01},
                                               {0xA3, 0x10}, {0xA4, 0x04}, {0xA5, 0x40}};
  for (auto [vk, bit] : bits) {
    // A new box for each code, because modifiers add up within one box.
    CMsgDlg dlg;
    dlg.m_nMode = MSGDLG_KEY;
    dlg.InitLayout();
    dlg.OnCaptureKey(vk, 0);
    EXPECT_EQ(dlg.m_byModifiers, bit) << std::hex << vk;
    EXPECT_EQ(dlg.m_byKey1, 0);
  }
}

TEST(MsgDlgCapture, PhysicalKeysKeepTheirSide) {
  struct Case {
    const char* name;
    int qtKey;
    quint32 evdev;
    uint8_t mods, key1;
  };
  // Qt gives both Shift keys the same key code, so the side can come only from the scan code: 42
  // is left and 54 is right. The keypad's Enter likewise gets 0xFD and not 0x0D. In the last row
  // there is no scan code, and the key is taken from Qt's code.
  const Case cases[] = {
      {"right shift", Qt::Key_Shift, 54, 0x20, 0},     {"right ctrl", Qt::Key_Control, 97, 0x10, 0},
      {"right alt", Qt::Key_Alt, 100, 0x40, 0},        {"altgr", Qt::Key_AltGr, 100, 0x40, 0},
      {"left shift", Qt::Key_Shift, 42, 0x02, 0},      {"keypad enter", Qt::Key_Enter, 96, 0, 0xFD},
      {"enter", Qt::Key_Return, 28, 0, 0x0D},          {"escape", Qt::Key_Escape, 1, 0, 0x1B},
      {"synthetic a", Qt::Key_A, 0, 0, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMsgDlg dlg;
    dlg.m_nMode = MSGDLG_KEY;
    dlg.m_bSingleKey = 1;
    dlg.InitLayout();
    // The offset of 8 is added only to real codes; a synthetic key must arrive with 0, not with 8.
    QKeyEvent press(QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.evdev ? c.evdev + 8 : 0, 0, 0);
    // True means that the box used the key itself, so it goes no further. That holds for Escape
    // too, which therefore does not end the box.
    EXPECT_TRUE(dlg.PreTranslateKey(&press));
    EXPECT_EQ(dlg.m_byModifiers, c.mods);
    EXPECT_EQ(dlg.m_byKey1, c.key1);
    EXPECT_FALSE(dlg.IsEnded());
  }
}

TEST(MsgDlgCapture, HeldKeysAndANewBox) {
  CMsgDlg dlg;
  dlg.m_nMode = MSGDLG_KEY;
  dlg.m_bSingleKey = 1;
  dlg.InitLayout();
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 30 + 8, 0, 0, "a");
  // In single mode a new B would replace A, so the A that remains shows that the repeat was
  // ignored.
  QKeyEvent bRepeat(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, 48 + 8, 0, 0, "b", true);
  dlg.PreTranslateKey(&a);
  dlg.PreTranslateKey(&bRepeat);  // auto-repeat is not a new key
  EXPECT_EQ(dlg.m_byKey1, 'A');

  // A key still held when one box ended is a fresh key in the next box.
  CMsgDlg first;
  first.m_nMode = MSGDLG_KEY;
  first.InitLayout();
  // The first box never sees the key released, and the second must still accept the same press, so
  // what is held down belongs to each box and is not shared.
  first.OnCaptureKey(0xA2, 0);
  CMsgDlg next;
  next.m_nMode = MSGDLG_KEY;
  next.InitLayout();
  next.OnCaptureKey(0xA2, 0);
  EXPECT_EQ(next.m_byModifiers, kModLCtrl);
}

// An input method delivers finished text in an event of its own, not as key presses, so filtering
// keys would not stop it. With the flag at 0 the committed character lands in the field; with 1
// the field stays empty.
TEST(MsgDlgEdit, InputMethodTextBlockedOnlyWithTheFlag) {
  for (int block : {0, 1}) {
    CMyEdit edit;
    edit.m_bBlockImeChar = block;
    QInputMethodEvent ime;
    ime.setCommitString(QStringLiteral("\u4e2d"));
    QCoreApplication::sendEvent(&edit, &ime);
    EXPECT_EQ(edit.text().isEmpty(), block == 1);
  }
}

TEST(MsgDlgNumber, ParseDecimal) {
  // Leading blanks and one sign are accepted, and reading stops at the first character that is not
  // a digit, so "  7x3" is 7. Text without leading digits gives 0. Values out of range stop at
  // INT_MAX or INT_MIN instead of wrapping, and 2147483647 itself still fits.
  const std::pair<std::u16string, int> cases[] = {
      {u"", 0},          {u"abc", 0},   {u"12", 12},         {u"  7x3", 7},         {u"-5", -5},
      {u"+9", 9},        {u"007", 7},   {u"99999999999", INT_MAX}, {u"-99999999999", INT_MIN},
      {u"2147483647", INT_MAX},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(ParseDecimal(text), want) << QString::fromStdU16String(text).toStdString();
}

}  // namespace
