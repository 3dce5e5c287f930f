/*
 * Drives the worker thread that writes settings to the current keyboard, using a fake device whose
 * results and timing the tests control. RequestApply stores its flags in the shared g_ApplyParam
 * and wakes the worker, which looks up the current device, runs its apply if it is usable and
 * shows a box on failure. For a wireless keyboard the caller waits until the worker releases it.
 * The test thread acts as the UI thread, so such waits must let UI calls through. Hooks are
 * installed before the worker starts, and the worker is stopped before the devices are freed.
 */
#include "device/apply.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes.h"
#include "foundation/config.h"
#include "foundation/langtext.h"
#include "platform/msgbox.h"
#include "platform/msgtarget.h"

using namespace devcore_test;

namespace {

// Guards g_boxes, which the message box handler fills while a test polls it through Boxes().
std::mutex g_boxMutex;
std::vector<plat::MessageBoxCall> g_boxes;
std::atomic<int> g_findCalls{0};
plat::HWND g_progressWnd = 0;
std::vector<std::u16string> g_waitTexts;

std::u16string TestText(const char* id) {
  if (std::string(id) == "tc_msg25") return u"Writing to the keyboard...";
  return {};
}

// Counts a lookup whatever the title, so a count of 0 proves that none took place.
plat::HWND CountingFind(const char16_t* title) {
  ++g_findCalls;
  return title && std::u16string(title) == u"MyProgressDlg.." ? g_progressWnd : 0;
}

// Notes the text and then hands over to the real wait, so RequestApply still blocks as it normally
// would.
void RecordingWait(plat::HWND owner, const std::u16string& text, plat::Event* done) {
  g_waitTexts.push_back(text);
  DefaultApplyWait(owner, text, done);
}

std::vector<plat::MessageBoxCall> Boxes() {
  std::lock_guard<std::mutex> lk(g_boxMutex);
  return g_boxes;
}

class CloseCounter : public plat::MsgObject {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM, plat::LPARAM) override {
    if (msg == plat::WM_CLOSE) ++closes;
    return 0;
  }
  int closes = 0;
};

// The device list owns dev once it is added: a test that has the list delete it sets dev to null
// and must not use it afterwards.
class ApplyTest : public ::testing::Test {
 protected:
  FakeDev* dev = nullptr;
  DEVCELL* devCell = nullptr;
  ApplyTextFn saveText = nullptr;

  void SetUp() override {
    ClearDevLists();
    g_boxes.clear();
    g_findCalls = 0;
    g_progressWnd = 0;
    g_waitTexts.clear();
    gVar.bGoWithNoDev = 0;
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall& c) {
      std::lock_guard<std::mutex> lk(g_boxMutex);
      g_boxes.push_back(c);
      return plat::IDOK;
    });
    saveText = SetApplyText(TestText);
    SetProgressWndFinder(CountingFind);
    SetApplyWait(RecordingWait);
    dev = new FakeDev(0x1209, 0x5002);
    dev->m_hDev = OpenHandle();
    devCell = AddDevToList(dev);
    g_pCurDevCell = devCell;
    // Comes last, because the worker uses the hooks and the current cell set above.
    StartApplyThread(0);
  }
  void TearDown() override {
    // Comes first, so no run is still using a device when the lists are cleared.
    StopApplyThread();
    ClearDevLists();
    plat::SetMessageBoxHandler(nullptr);
    SetApplyText(saveText);
    SetApplyWait(DefaultApplyWait);
    gVar.bGoWithNoDev = 0;
  }
  // n is the total since the device was made, not the number of new runs.
  bool WaitRuns(int n) {
    return WaitFor([&] { return dev->calls->applyRuns.load() >= n; });
  }
};

}  // namespace

TEST_F(ApplyTest, RequestStoresTheFlagsWithoutTheWindowBit) {
  struct Case {
    // 0x8000 is the progress window bit. RequestApply takes it out, so 0x8006 is stored and passed
    // on as 0x0006.
    int requested, stored;
  } cases[] = {{0x8001, 0x0001}, {0x0002, 0x0002}, {0x0022, 0x0022}, {0x0037, 0x0037}, {0x8006, 0x0006}};
  int runs = 0;
  for (const Case& c : cases) {
    RequestApply(c.requested);
    EXPECT_EQ(g_ApplyParam.nFlag, c.stored);
    ASSERT_TRUE(WaitRuns(++runs));
    EXPECT_EQ(dev->calls->Applied().back(), c.stored) << std::hex << c.requested;
  }
  EXPECT_EQ(g_findCalls, 0);  // no progress window is looked up
  EXPECT_EQ(dev->calls->applyMsgs.back(), WM_APPLY_PROGRESS);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(g_waitTexts.empty());  // a wired keyboard shows no waiting message
}

TEST_F(ApplyTest, LaterFlagsOverwriteEarlierOnes) {
  plat::Event gate(true, false);
  dev->onApply = [&] { gate.Wait(5000); };
  RequestApply(APPLY_KEYCOLOR);
  ASSERT_TRUE(WaitRuns(1));  // the worker is busy with the first request
  RequestApply(APPLY_KEYS);
  RequestApply(APPLY_LED);
  gate.Set();
  ASSERT_TRUE(WaitRuns(3));
  // Three requests give three runs, but the flags sit in one shared field: APPLY_LED replaces
  // APPLY_KEYS before the second run reads it, so both later runs see APPLY_LED.
  EXPECT_EQ(dev->calls->Applied(), (std::vector<int>{APPLY_KEYCOLOR, APPLY_LED, APPLY_LED}));
}

TEST_F(ApplyTest, WritesOnlyToAUsableDevice) {
  FakeDev receiver(0x1209, 0x50A0);
  struct Case {
    bool ownHandle, delegateOpen, goWithNoDev, runs;
  } cases[] = {
      {true, false, false, true},
      {false, true, false, true},
      {false, false, true, true},  // the switch writes anyway; its transfers fail quietly
      {false, false, false, false},
  };
  LogCapture log;
  for (const Case& c : cases) {
    dev->m_hDev = c.ownHandle ? OpenHandle() : nullptr;
    receiver.m_hDev = c.delegateOpen ? OpenHandle() : nullptr;
    dev->m_pDelegate = &receiver;
    gVar.bGoWithNoDev = c.goWithNoDev;
    dev->applyResult = 0;  // a skipped device shows no failure either
    const int before = dev->calls->applyRuns;
    const size_t boxes = Boxes().size();
    const size_t overs = log.lines().size();
    RequestApply(APPLY_LED);
    // A skipped device adds no run, so the end is taken from the log. The search starts at overs,
    // or the line of an earlier round would match.
    ASSERT_TRUE(WaitFor([&] {
      for (size_t i = overs; i < log.lines().size(); ++i)
        if (log.lines()[i] == "Apply Over") return true;
      return false;
    }));
    EXPECT_EQ(dev->calls->applyRuns - before, c.runs ? 1 : 0) << c.ownHandle << c.delegateOpen << c.goWithNoDev;
    EXPECT_EQ(Boxes().size() - boxes, c.runs ? 1u : 0u);
  }
  // receiver is a local that ends before dev does, so dev must not keep a pointer to it.
  dev->m_pDelegate = nullptr;
}

TEST_F(ApplyTest, FailureIsShownWithItsText) {
  struct Case {
    std::u16string msg29;
    int result;
    std::u16string shown;  // empty: no box
  } cases[] = {
      {u"", 0, u"   Update settings failed!      "},
      {u"Writing the settings failed.", 0, u"Writing the settings failed."},
      {u"", 1, u""},
  };
  SetApplyText(saveText);  // the UI text table
  const std::u16string keep = tc_msg29;
  int runs = 0;
  for (const Case& c : cases) {
    // An empty table text makes the worker fall back to its built-in sentence.
    tc_msg29 = c.msg29;
    dev->applyResult = c.result;
    const size_t before = Boxes().size();
    RequestApply(APPLY_LED);
    ASSERT_TRUE(WaitRuns(++runs));
    if (c.shown.empty()) {
      // The absence of a box cannot be waited for, so one gets 50 ms to appear.
      WaitFor([] { return false; }, 50);
      EXPECT_EQ(Boxes().size(), before);
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() == before + 1; }));
    const plat::MessageBoxCall box = Boxes().back();
    EXPECT_EQ(box.text, c.shown);
    EXPECT_EQ(box.caption, u"Error");
    EXPECT_EQ(box.flags & 0xF0u, unsigned(plat::MB_ICONWARNING));
  }
  tc_msg29 = keep;
}

TEST_F(ApplyTest, ReceiverKeyboardWaitsUntilTheWorkerIsDone) {
  FakeDev receiver(0x1209, 0x50A0);
  dev->wireless = 1;
  dev->m_pDelegate = &receiver;
  struct Case {
    const char* what;
    bool open;
    int result;
  } cases[] = {{"written", true, 1}, {"failed", true, 0}, {"receiver closed", false, 1}};
  for (const Case& c : cases) {
    // Without a handle of its own, the keyboard is usable only through the receiver.
    dev->m_hDev = nullptr;
    receiver.m_hDev = c.open ? OpenHandle() : nullptr;
    dev->applyResult = c.result;
    std::atomic<bool> finished{false};
    dev->onApply = [&] {
      // The delay makes sure that finished is true on return only if RequestApply waited for the
      // run.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
    };
    const int before = dev->calls->applyRuns;
    const auto t0 = std::chrono::steady_clock::now();
    g_waitTexts.clear();
    RequestApply(APPLY_KEYS);
    const auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(g_waitTexts.size(), 1u) << c.what;
    EXPECT_EQ(g_waitTexts[0], u"Writing to the keyboard...");
    EXPECT_LT(waited, std::chrono::seconds(5)) << c.what;  // released, not timed out
    if (c.open) {
      EXPECT_TRUE(finished) << c.what;
      EXPECT_EQ(dev->calls->applyRuns - before, 1);
    } else {
      // Nothing is written through a closed receiver, yet the waiting caller must still be
      // released.
      EXPECT_EQ(dev->calls->applyRuns - before, 0);
    }
    // Let the worker finish the run (the failure box comes after the release).
    WaitFor([] { return false; }, 50);
  }
  dev->m_pDelegate = nullptr;
}

TEST_F(ApplyTest, CurrentDeviceGoneBeforeTheWorkerWakes) {
  FakeDev receiver(0x1209, 0x50A0);
  receiver.m_hDev = OpenHandle();
  dev->wireless = 1;
  dev->m_pDelegate = &receiver;
  // The device is deleted by the time the worker reads the current cell; the waiting message still ends.
  plat::Event gate(true, false);
  auto* first = new FakeDev(0x1209, 0x5001);
  first->m_hDev = OpenHandle();
  first->onApply = [&] { gate.Wait(5000); };
  g_pCurDevCell = AddDevToList(first);
  RequestApply(APPLY_LED);  // wired: the worker now waits on the gate
  ASSERT_TRUE(WaitFor([&] { return first->calls->applyRuns.load() == 1; }));
  g_pCurDevCell = devCell;
  LogCapture log;
  std::thread remover([&] {
    // Gives the RequestApply below time to enter its wait before the keyboard is removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    plat::CallOnUiThread([&] {
      EXPECT_EQ(g_lstDev.m_pHead->pData, devCell);
      // The removal comes before the gate opens, so the worker reaches the second request only
      // once the keyboard is gone. The wait in RequestApply has to let this UI call through, or
      // the gate stays shut until its 5 s are over.
      g_lstDev.RemoveNode(g_lstDev.m_pHead);  // the wireless keyboard goes away
      gate.Set();
      return plat::LRESULT(0);
    });
  });
  const auto t0 = std::chrono::steady_clock::now();
  RequestApply(APPLY_LED);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  remover.join();
  EXPECT_TRUE(WaitFor([&] { return log.Has("Start Apply: pDev or pHidDev=NULL"); }));
  dev = nullptr;
}

TEST_F(ApplyTest, DeviceIsNotDeletedWhileItsApplyRuns) {
  std::atomic<bool> inside{false}, deletedInside{false};
  dev->onApply = [&] {
    inside = true;
    // An apply that needs the UI (a message box over the owner) while the UI deletes the device.
    plat::CallOnUiThread([] { return plat::LRESULT(0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    inside = false;
  };
  dev->onDelete = [&] { deletedInside = inside.load(); };
  RequestApply(APPLY_LED);
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  // Must wait for the run to end and meanwhile serve its UI call; if it merely blocked, the two
  // threads would wait for each other.
  g_lstDev.RemoveAll();  // the keyboard was unplugged
  EXPECT_FALSE(deletedInside);
  EXPECT_EQ(g_pCurDevCell, nullptr);
  dev = nullptr;
  LogCapture log;
  RequestApply(APPLY_LED);  // nothing current any more
  EXPECT_TRUE(WaitFor([&] { return log.Has("Start Apply: pDev or pHidDev=NULL"); }));
}

TEST_F(ApplyTest, ProgressWindowIsLookedUpAndClosed) {
  CloseCounter progress;
  g_progressWnd = progress.GetSafeHwnd();
  g_ApplyParam.nFlag = APPLY_WAITWND | APPLY_LED;  // set without RequestApply, which clears the bit
  g_ApplyParam.hSem->Release(1);
  // A single lookup leads to two close messages, and the device gets the flags with the window bit
  // still set.
  ASSERT_TRUE(WaitFor([&] { return progress.closes == 2; }));
  EXPECT_EQ(g_findCalls, 1);
  EXPECT_EQ(dev->calls->Applied().back(), APPLY_WAITWND | APPLY_LED);
}

TEST_F(ApplyTest, StopEndsAWorkerThatWaitsForTheUi) {
  std::atomic<bool> inside{false};
  dev->onApply = [&] {
    inside = true;
    // Lets StopApplyThread begin its wait first, so the UI call arrives during the stop and has to
    // be served by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    plat::CallOnUiThread([] { return plat::LRESULT(0); });
  };
  LogCapture log;
  RequestApply(APPLY_LED);
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  StopApplyThread();
  EXPECT_TRUE(log.Has("thread exit"));
  EXPECT_EQ(g_ApplyParam.hSem, nullptr);
  RequestApply(APPLY_LED);  // without a worker: ignored
  EXPECT_EQ(dev->calls->applyRuns, 1);
}

TEST_F(ApplyTest, WaitIdleReturnsOnlyWhenEveryRequestHasRun) {
  plat::Event gate(true, false);
  std::atomic<int> finished{0};
  dev->onApply = [&] {
    // Goes up only behind the gate, so 2 at the end means both runs had passed it when
    // WaitApplyIdle returned true.
    gate.Wait(5000);
    ++finished;
  };
  EXPECT_TRUE(WaitApplyIdle(0));  // nothing requested
  RequestApply(APPLY_KEYS);
  RequestApply(APPLY_LED);
  EXPECT_FALSE(WaitApplyIdle(50));  // the first run is held at the gate
  gate.Set();
  EXPECT_TRUE(WaitApplyIdle(5000));
  EXPECT_EQ(finished, 2);
}
