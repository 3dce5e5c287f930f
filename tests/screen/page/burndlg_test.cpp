// The burn dialog against a fake screen keyboard: progress to the end, cancel in the middle, the keyboard
// unplugged in the middle, and the dialog destroyed while its burn runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>

#include "controls/msgdlg.h"
#include "foundation/config.h"
#include "foundation/langtext.h"
#include "screen/burndlg.h"
#include "tests/screen/page/fakes.h"

using namespace burntest;

namespace {

// Swaps the burn's pauses and message boxes for recorders, so tests do not wait or block on a box
// and can compare what was asked for, in order.
class BurnDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTextTable();
    InitDevLists();
    gVar.nDrawFrameTime = 25;
    gVar.bGoWithNoDev = 0;
    tc_screen_kb_gone = u"keyboard gone";
    SetBurnPauseHandler([this](int ms) {
      std::lock_guard<std::mutex> lk(mu);
      pauses.push_back(ms);
    });
    SetMsgDlgHandler([this](CMsgDlg& box) {
      // Once false it stays false, so a single box from another thread is still seen at the end of
      // the test.
      onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
      shown.push_back(box.m_strText);
      return int(plat::IDOK);
    });
  }
  void TearDown() override {
    // Both handlers capture this fixture, so they have to be gone before it is destroyed.
    SetBurnPauseHandler(nullptr);
    SetMsgDlgHandler(nullptr);
    g_lstDev.RemoveAll();
    // The list owned the cell, so the global pointer must not outlive it into the next test.
    g_pCurDevCell = nullptr;
  }
  // Runs `act` on the UI thread once the keyboard is stuck in a frame.
  void WhenStuck(const std::shared_ptr<Calls>& calls, std::function<void()> act) {
    auto* t = new QTimer;
    // DoModal blocks the test body, so a timer polls from the dialog's event loop. The captured
    // shared pointer keeps the recorder alive for as long as the timer exists.
    QObject::connect(t, &QTimer::timeout, t, [t, calls, act] {
      if (!calls->stuck) return;
      // Stopped before act runs, because act may process events and would otherwise be started
      // again. The timer is deleted later since this code runs from its own signal.
      t->stop();
      t->deleteLater();
      act();
    });
    t->start(5);
  }
  std::mutex mu;
  std::vector<int> pauses;
  std::vector<std::u16string> shown;
  bool onUiThread = true;
};

}  // namespace

TEST_F(BurnDlgTest, ProgressRunsToTheEndAndTheDialogClosesItself) {
  auto calls = std::make_shared<Calls>();
  // The device list owns the keyboard; this raw pointer stays valid until TearDown empties the
  // list.
  auto* dev = new FakeScreenDev(calls);
  MakeCurrent(dev);
  CBurnScreenDlg dlg;
  dlg.m_frames = Frames(3);
  dlg.m_nGIFDelay = 40;
  dlg.DoModal();
  EXPECT_FALSE(dlg.Running());
  EXPECT_EQ(dlg.Outcome().result, screen::BurnResult::Done);
  EXPECT_EQ(dlg.ProgressWidth(), CBurnScreenDlg::kBar.width());
  EXPECT_EQ(calls->Writes(), (std::vector<int>{0, 1, 2}));
  // The opening announcement has delay 15 and mode 1; the closing one has the dialog's own delay
  // of 40 and mode 0.
  EXPECT_EQ(calls->Gif(), (std::vector<GifCall>{{0, 3, 15, 1}, {0, 3, 40, 0}}));
  EXPECT_EQ(pauses, (std::vector<int>{100, 120, 50, 500}));
  EXPECT_EQ(dev->m_bBusy, 0);
  EXPECT_TRUE(shown.empty());
  // The painted bar is full.
  const QImage shot = dlg.grab().toImage();
  // Samples one pixel inside the bar's right end at mid height, which is filled only at full
  // progress.
  EXPECT_EQ(QColor(shot.pixel(CBurnScreenDlg::kBar.right() - 1, CBurnScreenDlg::kBar.center().y())),
            ColorFromRef(gVar.clrBarOv));
}

// Nothing calls MakeCurrent here, so there is no current cell and the dialog ends with -1, without
// a message.
TEST_F(BurnDlgTest, NoKeyboardSendsNothing) {
  CBurnScreenDlg dlg;
  dlg.m_frames = Frames(2);
  dlg.DoModal();
  EXPECT_EQ(dlg.Result(), -1);
  EXPECT_TRUE(shown.empty());
}

TEST_F(BurnDlgTest, CancelInTheMiddleTellsTheKeyboardAndAnotherBurnWorks) {
  auto calls = std::make_shared<Calls>();
  // Sticks in frame 1, so frame 0 is complete when the cancel comes and framesSent is 1.
  auto* dev = new FakeScreenDev(calls, 1);
  MakeCurrent(dev);
  {
    CBurnScreenDlg dlg;
    dlg.m_frames = Frames(4);
    dlg.m_nGIFDelay = 100;
    // The lambda holds dlg by reference, which works because it fires while DoModal is still
    // running.
    WhenStuck(calls, [&] { QTest::mouseClick(&dlg.m_btnCancel, Qt::LeftButton); });
    dlg.DoModal();
    EXPECT_TRUE(dlg.CancelRequested());
    EXPECT_EQ(dlg.Outcome().result, screen::BurnResult::Cancelled);
    EXPECT_EQ(dlg.Outcome().framesSent, 1);
    // The keyboard was told: the closing announcement carries the cancel mode.
    ASSERT_EQ(calls->Gif().size(), 2u);
    EXPECT_EQ(calls->Gif().back(), (GifCall{0, 4, 100, 2}));
    // The user's own cancel is no failure to report.
    EXPECT_TRUE(shown.empty());
  }
  EXPECT_EQ(dev->m_bBusy, 0);
  // The dialog has left its scope, so a count above 0 would mean that it leaked its hold on the
  // device and would block a later removal.
  EXPECT_EQ(dev->UseCount(), 0);
  // The keyboard is usable again: a second burn goes to its end.
  calls->stuck = false;
  // A separate recorder, so the writes compared below belong to the second burn alone.
  auto calls2 = std::make_shared<Calls>();
  MakeCurrent(new FakeScreenDev(calls2));
  CBurnScreenDlg again;
  again.m_frames = Frames(2);
  again.DoModal();
  EXPECT_EQ(again.Outcome().result, screen::BurnResult::Done);
  EXPECT_EQ(calls2->Writes(), (std::vector<int>{0, 1}));
}

TEST_F(BurnDlgTest, KeyboardUnpluggedInTheMiddleEndsAtOnceWithAClearMessage) {
  auto calls = std::make_shared<Calls>();
  DEVCELL* cell = MakeCurrent(new FakeScreenDev(calls, 2));
  CBurnScreenDlg dlg;
  dlg.m_frames = Frames(5);
  dlg.m_nGIFDelay = 100;
  // The unplug deletes the cell; the deletion waits for the burn, which the dialog cancels meanwhile.
  WhenStuck(calls, [cell] { Unplug(cell); });
  dlg.DoModal();
  // The recorder is shared with the test and outlives the device, so the flag can be read after
  // the deletion.
  EXPECT_TRUE(calls->deleted);
  EXPECT_TRUE(dlg.KeyboardLost());
  EXPECT_EQ(dlg.Outcome().result, screen::BurnResult::Cancelled);
  EXPECT_EQ(calls->Gif().back(), (GifCall{0, 5, 100, 2}));
  // The result is Cancelled as with the user's own cancel, but a lost keyboard is reported, and
  // just once.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], u"keyboard gone");
  EXPECT_EQ(dlg.Message(), u"keyboard gone");
  EXPECT_EQ(g_pCurDevCell, nullptr);
}

TEST_F(BurnDlgTest, FailedWriteEndsCancelledAndIsShownOnTheUiThread) {
  auto calls = std::make_shared<Calls>();
  // Arguments: never stick, wired, fail at frame 1. Frame 0 succeeds, the write of frame 1 is
  // recorded and fails, and frame 2 is not tried.
  MakeCurrent(new FakeScreenDev(calls, -1, false, 1));
  CBurnScreenDlg dlg;
  dlg.m_frames = Frames(3);
  dlg.m_nGIFDelay = 50;
  dlg.DoModal();
  EXPECT_EQ(dlg.Outcome().result, screen::BurnResult::Cancelled);
  EXPECT_EQ(calls->Writes(), (std::vector<int>{0, 1}));
  EXPECT_EQ(calls->Gif().back(), (GifCall{0, 3, 50, 2}));
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"WriteBitmap Failed"}));
  // The flag starts as true and would hold without any box; the list compared above proves that
  // one was shown.
  EXPECT_TRUE(onUiThread);
}

TEST_F(BurnDlgTest, DestroyedWhileBurningJoinsItsThread) {
  auto calls = std::make_shared<Calls>();
  auto* dev = new FakeScreenDev(calls, 0);
  MakeCurrent(dev);
  {
    CBurnScreenDlg dlg;
    dlg.m_frames = Frames(3);
    // Start returns while the burn runs, unlike DoModal, so the end of this scope destroys the
    // dialog in mid-burn.
    dlg.Start(CDevRef::Current());
    EXPECT_TRUE(dlg.Running());
    // Waits until the transfer hangs in frame 0; otherwise the destructor might run before the
    // burn had reached the keyboard.
    QTRY_VERIFY_WITH_TIMEOUT(calls->stuck.load(), 10000);
  }
  EXPECT_EQ(dev->UseCount(), 0);
  EXPECT_EQ(dev->m_bBusy, 0);
  // Even the destructor's way out closes the announcement with the cancel mode.
  EXPECT_EQ(calls->Gif().back().mode, 2);
}
