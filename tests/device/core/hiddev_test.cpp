/*
 * Checks the base device object and the global online and offline lists whose cells own such
 * objects. The single-object tests set fields or a fake backend and read back the answers, while
 * the list tests add cells holding FakeDev objects and watch lookups, deletions and log lines. The
 * threaded tests let a second thread hold a CDevRef or the list lock and expect deletion, a
 * receiver swap or a list change to wait for it. Deletions are counted in atomics local to each
 * test.
 */
#include "device/hiddev.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes.h"

using namespace devcore_test;

namespace {

// The lists are global, so they are emptied on both sides of a test. TearDown runs after the
// locals of the test body are gone, so a device that points at a local counter or receiver must be
// deleted or detached before the body returns.
class DevListTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearDevLists(); }
  void TearDown() override { ClearDevLists(); }
};

// Hands dev over to the offline list: removing the cell later deletes the device too. No lock is
// taken here, so use it only where no other thread walks the list.
DEVCELL* AddOffline(CHidDev* dev) {
  auto* cell = new DEVCELL{dev};
  g_lstOffline.AddTail(cell);
  return cell;
}

}  // namespace

TEST(HidDevBase, NewObjectIsPluggedOutAndEmpty) {
  CHidDev d;
  EXPECT_EQ(d.m_bPlugOut, 1);
  EXPECT_EQ(d.m_bBusy, 0);
  EXPECT_EQ(d.m_bCancel, 0);
  EXPECT_EQ(d.m_pDelegate, nullptr);
  EXPECT_EQ(d.GetHandle(), nullptr);
  EXPECT_FALSE(d.HasPath());
  EXPECT_EQ(d.GetOnline(), 1);
  EXPECT_EQ(d.IsWireless(), 0);
  EXPECT_EQ(d.InitialDriver(0), 1);
  EXPECT_EQ(d.UnInitialDriver(), 1);
}

TEST(HidDevBase, CancelFlagFollowsTheTransferWindow) {
  struct Case {
    plat::HWND cancelWnd;
    bool cancel, reset;
    int expected;
  } cases[] = {
      {0, true, false, 0},   // no transfer window: Cancel does nothing
      {42, true, false, 1},  // a cancellable transfer sees the request
      {42, true, true, 0},   // ResetCancel before the next transfer clears it
      {42, false, false, 0},
  };
  // A fresh device per row keeps one row's flag out of the next. Third row: window 42 lets Cancel
  // raise the flag to 1, then ResetCancel brings it back to 0.
  for (const Case& c : cases) {
    CHidDev d;
    d.m_hCancelWnd = c.cancelWnd;
    if (c.cancel) d.Cancel();
    if (c.reset) d.ResetCancel();
    EXPECT_EQ(d.IsCancelled(), c.expected) << "wnd=" << c.cancelWnd << " cancel=" << c.cancel << " reset=" << c.reset;
  }
}

TEST(HidDevBase, IsConnectedOpensThePathWithoutAccess) {
  FakeBackend backend;
  // Declared after the backend, so it is destroyed first and the global pointer is cleared while
  // the backend still exists.
  BackendScope scope(&backend);
  backend.refuse.insert("/dev/hidraw1");  // held by someone else: no read/write, but present
  backend.gone.insert("/dev/hidraw9");
  struct Case {
    const char* path;
    int expected;
  } cases[] = {{"", 0}, {"/dev/hidraw1", 1}, {"/dev/hidraw9", 0}};
  for (const Case& c : cases) {
    CHidDev d;
    d.SetPath(std::string(c.path));
    // Forget the opens of the previous row, so that the access check below sees only this one's.
    // For the empty path that check also passes when nothing was opened.
    backend.opens.clear();
    EXPECT_EQ(d.IsConnected(), c.expected) << c.path;
    for (const auto& o : backend.opens) EXPECT_FALSE(o.access) << c.path;
  }
}

TEST(HidDevBase, SetPathKeepsAtMost259Units) {
  CHidDev d;
  const std::string longPath(400, 'a');
  d.SetPath(longPath);
  EXPECT_EQ(d.PathUtf8(), std::string(kDevPathLen - 1, 'a'));
  // The cast selects the char16_t overload. A null path must clear the 259 units stored above, not
  // leave them in place.
  d.SetPath(static_cast<const char16_t*>(nullptr));
  EXPECT_FALSE(d.HasPath());
}

TEST_F(DevListTest, AddAndIndex) {
  EXPECT_EQ(AddDevToList(nullptr), nullptr);
  EXPECT_EQ(g_lstDev.m_nCount, 0);
  auto* a = new FakeDev(0x1209, 0x5001);
  auto* b = new FakeDev(0x1209, 0x5002);
  DEVCELL* ca = AddDevToList(a);
  DEVCELL* cb = AddDevToList(b);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(ca->pHidDev, a);
  EXPECT_EQ(GetDevByIndex(0), ca);
  EXPECT_EQ(GetDevByIndex(1), cb);
  EXPECT_EQ(GetDevByIndex(2), nullptr);
  EXPECT_EQ(GetDevByIndex(-1), nullptr);
}

TEST_F(DevListTest, AddLogsCellDeviceAndIds) {
  LogCapture log;
  auto* a = new FakeDev(0x1209, 0x50a0);
  DEVCELL* c = AddDevToList(a);
  char want[160];
  // Pointers are logged as their low 32 bits, hence the casts; the cell is padded to eight digits
  // and the device is not.
  snprintf(want, sizeof want, "Add device(0x%08x) to list, pHidDev=%x, vid=1209, pid=50a0", unsigned(uintptr_t(c)),
           unsigned(uintptr_t(a)));
  EXPECT_TRUE(log.Has(want));
}

TEST_F(DevListTest, SearchesByIdOpenHandleAndReceiver) {
  // 0: 5005 closed, 1: 5005 open, 2: 5006 behind a closed receiver, 3: 5006 behind an open receiver,
  // 4: another vendor with an open receiver of the same PID.
  FakeDev* d[5] = {new FakeDev(0x1209, 0x5005), new FakeDev(0x1209, 0x5005), new FakeDev(0x1209, 0x5006),
                   new FakeDev(0x1209, 0x5006), new FakeDev(0x1480, 0x5006)};
  d[1]->m_hDev = OpenHandle();
  FakeDev closedRx(0x1209, 0xFA07), openRx(0x1209, 0xFA07), otherRx(0x1209, 0xFA07);
  openRx.m_hDev = OpenHandle();
  otherRx.m_hDev = OpenHandle();
  d[2]->m_pDelegate = &closedRx;
  d[3]->m_pDelegate = &openRx;
  d[4]->m_pDelegate = &otherRx;
  DEVCELL* c[5];
  for (int i = 0; i < 5; ++i) c[i] = AddDevToList(d[i]);

  // The vendor id is matched against the keyboard and the PID against its receiver: (0x1480,
  // 0xFA07) finds c[4] although otherRx itself has vendor 0x1209.
  struct Case {
    const char* what;
    DEVCELL* got;
    DEVCELL* want;
  } cases[] = {
      {"first of two with the ids", FindDevById(0x1209, 0x5005), c[0]},
      {"ids not listed", FindDevById(0x1209, 0x5001), nullptr},
      {"open one skips the closed", FindOpenDevById(0x1209, 0x5005), c[1]},
      {"none open", FindOpenDevById(0x1209, 0x5006), nullptr},
      {"receiver: closed delegate skipped", FindDevByReceiver(0x1209, 0xFA07), c[3]},
      {"receiver of another vendor", FindDevByReceiver(0x1480, 0xFA07), c[4]},
      {"receiver PID not present", FindDevByReceiver(0x1209, 0x50A0), nullptr},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
  // The receivers live on this stack frame while the keyboards live until TearDown, so the
  // pointers are cut before they dangle.
  for (FakeDev* x : d) x->m_pDelegate = nullptr;
}

TEST_F(DevListTest, RemoveOfflineDeletesOnlyTheFirstCellOfThatDevice) {
  std::atomic<int> deleted{0};
  auto* a = new FakeDev(0, 0, &deleted);
  auto* b = new FakeDev(0, 0, &deleted);
  AddOffline(a);
  DEVCELL* cb = AddOffline(b);
  FakeDev stranger;
  // Neither an unlisted device nor null may remove anything; both cells must still be there.
  RemoveOffline(&stranger);
  RemoveOffline(nullptr);
  EXPECT_EQ(g_lstOffline.m_nCount, 2);
  RemoveOffline(a);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(g_lstOffline.m_nCount, 1);
  EXPECT_EQ(g_lstOffline.m_pHead->pData, cb);
  ClearDevLists();  // b counts into this test's own counter
}

TEST_F(DevListTest, DeletingTheCurrentCellClearsIt) {
  std::atomic<int> deleted{0};
  AddDevToList(new FakeDev(0x1209, 0x5001, &deleted));
  DEVCELL* other = AddDevToList(new FakeDev(0x1209, 0x5002, &deleted));
  g_pCurDevCell = other;
  g_lstDev.RemoveNode(g_lstDev.m_pHead);  // not the current one
  EXPECT_EQ(g_pCurDevCell, other);
  // The current cell has moved up to the head, so the same call now deletes it and must clear
  // g_pCurDevCell.
  g_lstDev.RemoveNode(g_lstDev.m_pHead);
  EXPECT_EQ(g_pCurDevCell, nullptr);
  EXPECT_EQ(deleted, 2);
  DeleteDevCell(nullptr);  // nothing for no cell
}

TEST_F(DevListTest, DeletionWaitsForAUserOnAnotherThread) {
  std::atomic<bool> inside{false}, entered{false}, deletedWhileInside{false};
  std::atomic<int> deleted{0};
  auto* dev = new FakeDev(0x1209, 0x5001, &deleted);
  // Samples the flag at the moment of deletion; true would mean the device went away under its
  // user.
  dev->onDelete = [&] { deletedWhileInside = inside.load(); };
  g_pCurDevCell = AddDevToList(dev);

  std::thread worker([&] {
    CDevRef ref = CDevRef::Current();
    ASSERT_TRUE(ref);
    inside = true;
    entered = true;
    // A user that needs the UI thread while the UI thread deletes the device.
    plat::CallOnUiThread([] { return plat::LRESULT(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Cleared before ref is released at the end of the lambda, so a deletion that waits for the
    // release reads false.
    inside = false;
  });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  // This thread may still owe the worker an answer to CallOnUiThread, so the wait inside has to
  // keep serving such calls, or both threads would block each other.
  g_lstDev.RemoveAll();
  worker.join();
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(deletedWhileInside);
  EXPECT_FALSE(CDevRef::Current());
}

TEST_F(DevListTest, DumpNamesEveryDeviceAndItsReceiver) {
  auto* wired = new FakeDev(0x1209, 0x5001);
  wired->m_nFW = 0;
  wired->SetPath(std::string("/dev/hidraw3"));
  auto* air = new FakeDev(0x1209, 0x5005);
  air->m_nFW = 1;
  FakeDev rx(0x1209, 0x50A0);
  rx.SetPath(std::string("/dev/hidraw7"));
  air->m_pDelegate = &rx;
  AddDevToList(wired);
  AddDevToList(air);
  // Started after the adds, whose own log lines would otherwise spoil the count of five: header,
  // two devices, one receiver line, footer.
  LogCapture log;
  DumpDevList();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "----------dump dev list-------------");
  EXPECT_EQ(lines[1], "Dev[0]: PID=5001, hDev=0x0, nFw=0, bBT=0, m_pDelegate=0, Path=/dev/hidraw3");
  char want[200];
  snprintf(want, sizeof want, "Dev[1]: PID=5005, hDev=0x0, nFw=1, bBT=0, m_pDelegate=%x, Path=NULL",
           unsigned(uintptr_t(&rx)));
  EXPECT_EQ(lines[2], want);
  EXPECT_EQ(lines[3], "        Wireless: hDev=0, Path=/dev/hidraw7");
  EXPECT_EQ(lines[4], "----------end dump-------------");
  air->m_pDelegate = nullptr;
}

TEST_F(DevListTest, DeletionRightAfterTheLastUserLetsGo) {
  // The last user's release and the deletion race: the device is freed only after the release has
  // finished with it (shown by ThreadSanitizer and AddressSanitizer).
  for (int i = 0; i < 200; ++i) {
    std::atomic<int> deleted{0};
    auto* dev = new FakeDev(0x1209, 0x5001, &deleted);
    DEVCELL* cell = AddDevToList(dev);
    // The reference is taken before the thread starts, so the removal below finds the device in
    // use or just released. Moving the pointer hands it over without a release.
    auto ref = std::make_unique<CDevRef>(dev);
    std::thread user([r = std::move(ref)]() mutable { r.reset(); });
    g_lstDev.RemoveNode(g_lstDev.m_pHead);
    user.join();
    ASSERT_EQ(deleted, 1);
    (void)cell;
  }
}

TEST_F(DevListTest, ReceiverSwapWaitsForItsUsers) {
  std::atomic<int> deleted{0};
  FakeDev kb(0x1209, 0x5005);
  auto* recv = new FakeDev(0x1209, 0x50A0, &deleted);
  kb.m_pDelegate = recv;
  std::atomic<bool> held{false}, released{false};
  std::thread user([&] {
    CDevRef via = kb.DelegateRef();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set while via is still held, so a swap that returns after the release must see it as true.
    released = true;
  });
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  CHidDev* old = kb.SwapDelegate(nullptr);
  EXPECT_TRUE(released);  // returned only after the user let go
  EXPECT_EQ(old, recv);
  EXPECT_FALSE(kb.DelegateRef());
  // SwapDelegate gives the old receiver back undeleted, and freeing it is left to the caller.
  delete old;
  user.join();
  EXPECT_EQ(deleted, 1);
}

TEST_F(DevListTest, OfflineListChangesUnderTheListLock) {
  // A thread that walks the offline list under g_DevListLock never sees it half changed (shown by
  // ThreadSanitizer).
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // One lock spans both the walk and the reading of m_nCount; otherwise a change between them
      // could make the two differ.
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      int n = 0;
      for (LISTNODE* node = g_lstOffline.m_pHead; node; node = node->pNext) ++n;
      EXPECT_EQ(n, g_lstOffline.m_nCount);
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto* dev = new FakeDev(0, 0);
    {
      // AddTail is guarded by the caller, whereas the removals below are called without the lock
      // and must take it themselves. Each round adds one cell and either removal empties the list,
      // so the final count is 0.
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      g_lstOffline.AddTail(new DEVCELL{dev});
    }
    if (i % 2) RemoveOffline(dev);
    else RemoveAllDevNodes(g_lstOffline);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(g_lstOffline.m_nCount, 0);
}
