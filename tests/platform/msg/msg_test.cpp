// Messages between threads and windows: posting, sending, handles of destroyed windows, timers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/msgwnd.h"
#include "platform/ui.h"

using namespace plat;

namespace {

// Checks window messages, sends and timers as seen by a receiver that records what reaches it.
// Tests create a target on the UI thread, pass its handle to PostMessage, SendMessage or SetTimer,
// and run the event loop by hand through the pump helpers, since queued messages and timer ticks
// are delivered while events are processed. The recorder's list is shared between threads under
// its mutex. Tests with workers pump until the worker reports that it is done and join it
// afterwards, because a blocked sender needs the UI thread to keep running.
template <class Pred>
bool PumpUntil(Pred done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the loop for a fixed time, for tests which expect that nothing arrives and so have no
// condition to wait for.
void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One handled message, with the thread it was handled on noted at that moment because it cannot be
// found out later.
struct Received {
  unsigned msg;
  WPARAM w;
  LPARAM l;
  bool onUiThread;
};

// Answers w * 2 + 1, which is odd and so can never be confused with the 0 that a send to a dead
// window returns.
class Recorder : public MsgTarget {
 public:
  LRESULT OnMessage(unsigned msg, WPARAM w, LPARAM l) override {
    std::lock_guard lock(mutex);
    got.push_back({msg, w, l, QThread::currentThread() == qApp->thread()});
    // The callback runs with the mutex held. It must not call Count() or lock the mutex itself, or
    // the thread would deadlock on a non-recursive lock.
    if (onMessage) onMessage(msg, w, l);
    return LRESULT(w) * 2 + 1;
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
  std::mutex mutex;
  std::vector<Received> got;
  std::function<void(unsigned, WPARAM, LPARAM)> onMessage;
};

// A dialog is a target too, through the same template.
class DialogRecorder : public MsgTargetT<QDialog> {
 public:
  // 77 shows that this override gave the answer, reached through the dialog's base template.
  LRESULT OnMessage(unsigned msg, WPARAM, LPARAM) override { return msg == WM_MSGDLG_CLOSE ? 77 : 0; }
};

// Windows with their own signals and slots derive the same way.
class SignallingDialog : public MsgTargetT<QDialog> {
  Q_OBJECT
 public:
  LRESULT OnMessage(unsigned msg, WPARAM w, LPARAM) override {
    if (msg == WM_CLRBTN_COLOR) emit colour(int(w));
    return 1;
  }
 signals:
  void colour(int);
};

}  // namespace

TEST(Msg, MessageNumbersKeepTheirValues) {
  struct Case {
    unsigned value, expected;
  } cases[] = {
      {WM_DEVICE_EVENT, 2027},   {WM_UPDATE_RESULT, 1112}, {WM_TRAY_NOTIFY, 0x46C},  {WM_MENU_PICK, 0x477},
      {WM_SLIDER_SETPOS, 0x800}, {WM_SLIDER_TRACK, 0x801}, {WM_TREE_DBLCLK, 0x591},  {WM_TREE_RCLICK, 0x592},
      {WM_TREE_CLICK, 0x594},    {WM_TREE_DELKEY, 0x595},  {WM_KB_KEYCLICK, 0x481},  {WM_KB_SELECTED, 0x482},
      {WM_KB_KEYRCLICK, 0x483},  {WM_KB_KEYHOVER, 0x484},  {WM_MUSIC_IDLE, 0x8B3},   {WM_SET_KEYFUNC, 0x438},
      {WM_MSGDLG_KEY, 0x40A},    {WM_MSGDLG_CLOSE, 0x448}, {WM_CLRBTN_CHECK, 0x43E}, {WM_CLRBTN_COLOR, 0x461},
      {WM_CLRPANEL_COLOR, 0x5D1}, {WM_FRAME_PICK, 0x404},  {WM_VIEW_WHEEL, 0x487},   {WM_PROGRESS_DRAG, 0x450},
      {WM_COMMAND, 0x111},       {WM_TIMER, 0x113},        {WM_HSCROLL, 0x114},      {WM_VSCROLL, 0x115},
  };
  // A failure prints just the two numbers; find the expected one in the table to learn which
  // constant moved.
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected);
}

TEST(Msg, PostsFromSeveralThreadsArriveOnTheUiThreadInOrderPerSender) {
  Recorder target;
  const HWND h = target.GetSafeHwnd();
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The sender number t is copied because the loop variable changes while the threads start; the
    // counter is shared and therefore atomic.
    workers.emplace_back([h, t, &failures] {
      for (int i = 0; i < kEach; ++i)
        if (!PostMessage(h, WM_DEVICE_EVENT, WPARAM(i), LPARAM(t))) ++failures;
    });
  }
  // Joining before any pumping works because a post does not wait for its handler: all 4 * 200 =
  // 800 messages are simply queued by then.
  for (auto& w : workers) w.join();
  ASSERT_TRUE(PumpUntil([&] { return target.Count() == size_t(kThreads * kEach); }));
  EXPECT_EQ(failures.load(), 0);
  // Holds the next value expected from each sender. Messages of different senders may interleave
  // freely, but each sender's own must count 0, 1, 2 and so on.
  std::vector<int> next(kThreads, 0);
  for (const Received& r : target.got) {
    EXPECT_EQ(r.msg, unsigned(WM_DEVICE_EVENT));
    EXPECT_TRUE(r.onUiThread);
    // These two bounds must stop the test on failure, since r.l is used as an index into next just
    // below.
    ASSERT_GE(r.l, 0);
    ASSERT_LT(r.l, kThreads);
    EXPECT_EQ(r.w, WPARAM(next[r.l]++)) << "sender " << r.l;
  }
}

TEST(Msg, PostToDestroyedWindowIsDropped) {
  HWND h;
  {
    auto* target = new Recorder;
    h = target->GetSafeHwnd();
    ASSERT_TRUE(IsWindow(h));
    // Queued but never handled: the window goes first.
    EXPECT_EQ(PostMessage(h, WM_TREE_CLICK, 1, 2), 1);
    EXPECT_EQ(PostMessage(h, WM_TREE_CLICK, 3, 4), 1);
    delete target;
  }
  // Gives the two queued messages their chance to be delivered; one that still reached the deleted
  // recorder would touch freed memory.
  PumpFor(20);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FromHandle(h), nullptr);
  EXPECT_EQ(PostMessage(h, WM_TREE_CLICK, 5, 6), 0);
  // A live recorder would have answered 5 * 2 + 1 = 11, so 0 means that no handler ran.
  EXPECT_EQ(SendMessage(h, WM_TREE_CLICK, 5, 6), 0);
  EXPECT_EQ(PostMessage(0, WM_TREE_CLICK), 0);
}

TEST(Msg, WorkerPostingWhileWindowIsDestroyedIsHarmless) {
  for (int round = 0; round < 20; ++round) {
    auto* target = new Recorder;
    const HWND h = target->GetSafeHwnd();
    std::atomic<bool> stop{false};
    std::atomic<int> afterGone{0};
    std::atomic<bool> gone{false};
    std::thread worker([&] {
      while (!stop) {
        // The flag is read before posting. Read afterwards, it could already be true for a post
        // accepted just before the window went, and that post would be counted wrongly.
        const bool wasGone = gone.load();
        if (PostMessage(h, WM_DEVICE_EVENT, 1, 0) && wasGone) ++afterGone;
      }
    });
    PumpFor(2);
    delete target;
    // Set once the destructor has returned, so a post that starts after seeing it has no excuse
    // for being accepted.
    gone = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    worker.join();
    // Clears what the worker left in the queue before the next round creates a new window.
    PumpFor(2);
    EXPECT_EQ(afterGone.load(), 0) << "a post was accepted for a destroyed window";
  }
}

TEST(Msg, HandlesAreNeverReused) {
  // The allocator may give successive recorders the same address, so handles have to differ even
  // when the objects' addresses do not.
  std::set<HWND> seen;
  HWND last = 0;
  for (int i = 0; i < 500; ++i) {
    Recorder* a = new Recorder;
    const HWND h = a->GetSafeHwnd();
    EXPECT_NE(h, 0);
    EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " given out twice";
    EXPECT_GT(h, last);
    last = h;
    EXPECT_EQ(HandleOf(a), h);
    EXPECT_EQ(FromHandle(h), a);
    delete a;
    EXPECT_EQ(HandleOf(a), 0);
  }
}

TEST(Msg, SendOnTheUiThreadCallsTheHandlerAtOnce) {
  Recorder target;
  EXPECT_EQ(SendMessage(target.GetSafeHwnd(), WM_MENU_PICK, 20, 0), 41);
  ASSERT_EQ(target.got.size(), 1u);  // no event loop ran
  EXPECT_TRUE(target.got[0].onUiThread);

  DialogRecorder dlg;
  EXPECT_EQ(SendMessage(dlg.GetSafeHwnd(), WM_MSGDLG_CLOSE), 77);

  SignallingDialog sig;
  int got = 0;
  QObject::connect(&sig, &SignallingDialog::colour, [&](int c) { got = c; });
  EXPECT_EQ(PostMessage(sig.GetSafeHwnd(), WM_CLRBTN_COLOR, 0x123456), 1);
  // The post has been accepted, but the handler waits for the event loop; a send would have
  // emitted the signal already.
  EXPECT_EQ(got, 0);
  ASSERT_TRUE(PumpUntil([&] { return got != 0; }));
  EXPECT_EQ(got, 0x123456);
  // A class template cannot have its own Q_OBJECT, so the meta-object chain goes from the dialog
  // straight to QDialog.
  EXPECT_STREQ(sig.metaObject()->superClass()->className(), "QDialog");
}

TEST(Msg, SendFromWorkerBlocksUntilHandled) {
  Recorder target;
  std::atomic<bool> handled{false};
  // The pause comes before the flag is set, so a send that returned too early would find handled
  // still false.
  target.onMessage = [&](unsigned, WPARAM, LPARAM) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    handled = true;
  };
  const HWND h = target.GetSafeHwnd();
  std::atomic<bool> finished{false};
  // Plain variables are enough for the results: the worker writes them and they are read after the
  // join.
  LRESULT result = -1;
  bool handledWhenReturned = false;
  std::thread worker([&] {
    result = SendMessage(h, WM_UPDATE_RESULT, 5, 0);
    handledWhenReturned = handled.load();
    finished = true;
  });
  // The worker cannot finish while nothing runs the UI thread's queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());
  // Pump first and join second. Joining here at once would hang, as the worker waits for a handler
  // that this thread has to run.
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(result, 11);
  EXPECT_TRUE(handledWhenReturned);
  ASSERT_EQ(target.Count(), 1u);
  EXPECT_TRUE(target.got[0].onUiThread);
}

TEST(Msg, SendFromWorkerToWindowDestroyedBeforeHandlingReturnsZero) {
  auto* target = new Recorder;
  const HWND h = target->GetSafeHwnd();
  std::atomic<bool> started{false}, finished{false};
  // Starts at -1 so that the final 0 must come from SendMessage; a handled message would have
  // given 19.
  LRESULT result = -1;
  std::thread worker([&] {
    started = true;
    result = SendMessage(h, WM_SET_KEYFUNC, 9, 0);
    finished = true;
  });
  while (!started) std::this_thread::yield();
  // The flag is raised before the call, so this gives the worker time to block inside it. Should
  // it be late, it meets a dead handle and the expected result is still 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  delete target;  // without handling its queue
  // Waits up to about a second without processing events, so the sender has to be released by the
  // destruction itself.
  for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(finished.load()) << "sender still blocked on a destroyed window";
  worker.join();
  EXPECT_EQ(result, 0);
}

TEST(Msg, CallOnUiThreadRunsThereAndReturnsTheResult) {
  EXPECT_EQ(CallOnUiThread([] { return LRESULT(3); }), 3);  // on the UI thread: direct
  std::atomic<bool> finished{false};
  LRESULT result = 0;
  bool ranOnUi = false;
  std::thread worker([&] {
    result = CallOnUiThread([&] {
      ranOnUi = QThread::currentThread() == qApp->thread();
      return LRESULT(IDOK);
    });
    finished = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(ranOnUi);
  // An empty function gives 0 instead of being called.
  EXPECT_EQ(CallOnUiThread(nullptr), 0);
}

TEST(Timer, TicksCarryTheirIdsUntilKilled) {
  Recorder target;
  const HWND h = target.GetSafeHwnd();
  ASSERT_EQ(SetTimer(h, 100, 15), 1);
  ASSERT_EQ(SetTimer(h, 200, 40), 1);
  auto count = [&](WPARAM id) {
    std::lock_guard lock(target.mutex);
    int n = 0;
    // Each comparison adds 0 or 1; a tick must carry its timer id in w and zero in l to count.
    for (const Received& r : target.got) n += (r.msg == WM_TIMER && r.w == id && r.l == 0);
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return count(100) >= 3 && count(200) >= 1; }));
  EXPECT_EQ(KillTimer(h, 100), 1);
  // Killing reports whether a timer was there: the second call finds none, and 300 was never set.
  EXPECT_EQ(KillTimer(h, 100), 0);
  EXPECT_EQ(KillTimer(h, 300), 0);
  const int stopped = count(100);
  const int before = count(200);
  // Two more ticks at 40 ms take about 80 ms, enough for timer 100 to have fired several times at
  // 15 ms had it survived.
  ASSERT_TRUE(PumpUntil([&] { return count(200) >= before + 2; }));  // the other timer keeps going
  EXPECT_EQ(count(100), stopped);
  for (const Received& r : target.got) EXPECT_TRUE(r.onUiThread);
  EXPECT_EQ(KillTimer(h, 200), 1);
}

TEST(Timer, SettingAnIdAgainRestartsTheOneTimer) {
  Recorder target;
  const HWND h = target.GetSafeHwnd();
  ASSERT_EQ(SetTimer(h, 7, 1000), 1);
  ASSERT_EQ(SetTimer(h, 7, 20), 1);  // the new interval replaces the old one
  // Four ticks in two seconds are out of reach at the old 1000 ms interval but take about 80 ms at
  // 20 ms.
  ASSERT_TRUE(PumpUntil([&] { return target.Count() >= 4; }, 2000));
  EXPECT_EQ(KillTimer(h, 7), 1);
  EXPECT_EQ(KillTimer(h, 7), 0);  // there was only one
}

TEST(Timer, KillFromItsOwnTickAndEndWithTheWindow) {
  auto* target = new Recorder;
  const HWND h = target->GetSafeHwnd();
  target->onMessage = [h](unsigned msg, WPARAM id, LPARAM) {
    if (msg == WM_TIMER && id == 1) KillTimer(h, 1);  // one-shot pattern
  };
  ASSERT_EQ(SetTimer(h, 1, 10), 1);
  ASSERT_EQ(SetTimer(h, 2, 10), 1);
  // Timer 1 can add one message at most, so reaching five needs at least four ticks of timer 2.
  ASSERT_TRUE(PumpUntil([&] { return target->Count() >= 5; }));
  int ones = 0;
  for (const Received& r : target->got) ones += (r.w == 1);
  EXPECT_EQ(ones, 1);
  delete target;  // timer 2 still running
  // Covers several 10 ms periods in which a timer that outlived its window would fire into the
  // deleted recorder.
  PumpFor(40);
  EXPECT_EQ(KillTimer(h, 2), 0);
  EXPECT_EQ(SetTimer(h, 2, 10), 0);
}

TEST(Timer, OnlyOnTheWindowsThread) {
  Recorder target;
  // Starts at -1 so that 0 is the refusal returned by SetTimer and not a leftover value.
  int fromWorker = -1;
  std::thread worker([&] { fromWorker = SetTimer(target.GetSafeHwnd(), 1, 10); });
  worker.join();
  EXPECT_EQ(fromWorker, 0);
}

#include "msg_test.moc"
