// 520-byte transport against the simulated keyboard: framing, reads, write retries, events,
// acknowledgement waits, unplugging, interface and screen match.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "device/encode.h"
#include "platform/msgtarget.h"
#include "t8_fixture.h"

using namespace t8test;

namespace {

// Stands in for the window that owns a device: it keeps the WPARAM of each WM_DEVICE_EVENT and
// ignores other messages. The list has no lock; tests let WaitFor handle UI events and look at the
// list between those rounds.
class EventSink : public plat::MsgObject {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM) override {
    if (msg == plat::WM_DEVICE_EVENT) got.push_back(w);
    return 0;
  }
  std::vector<plat::WPARAM> got;
};

// Zeroes gVar for each test, so settings left by an earlier test cannot change how the transport
// behaves.
class T8Transport : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    std::memset(&gVar, 0, sizeof gVar);
  }
  LogCapture log;
};

TEST_F(T8Transport, FindsTheVendorInterface) {
  sim::SimT8Kb& kb = AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  EXPECT_EQ(dev->m_RID, 6);
  EXPECT_EQ(dev->m_bInPOP, 1);
  EXPECT_EQ(dev->m_nVer, 0x0105);
  EXPECT_EQ(dev->m_bPlugOut, 0);
  EXPECT_EQ(dev->PathUtf8(), kb.VendorPath());
  EXPECT_EQ(dev->GetHandle(), dev->m_hDev);
  EXPECT_EQ(dev->IsConnected(), 1);
  EXPECT_EQ(dev->IsWireless(), 0);
  EXPECT_EQ(dev->GetOnline(), 1);
  EXPECT_EQ(dev->IsMatch(0x1209, 0x5002), 1);
  uint8_t psd[6] = {};
  ASSERT_EQ(dev->GetPassword(psd, 6), 1);
  EXPECT_EQ(std::vector<uint8_t>(psd, psd + 6), std::vector<uint8_t>(kb.Config().psd, kb.Config().psd + 6));
}

TEST_F(T8Transport, OldFirmwareAndOtherModelsAreNotTaken) {
  sim::T8KbConfig old;
  // A feature report of 1024 bytes makes FindHIDDevice refuse the keyboard, so OpenDev returns
  // false before InitialDriver is reached.
  old.featureBytes = 1024;
  AddKb(old);
  EXPECT_FALSE(OpenDev(Node(0x5002, 1)));
  EXPECT_FALSE(OpenDev(Node(0x5005, 1)));
}

TEST_F(T8Transport, WithoutInputReportsNoServiceThreadRuns) {
  sim::T8KbConfig cfg;
  cfg.bInputReports = false;
  sim::SimT8Kb& kb = AddKb(cfg);
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  EXPECT_EQ(dev->m_bInPOP, 0);
  // OpenDev drops the result of InitialDriver, so it is called again here: having no input reports
  // still counts as success.
  EXPECT_EQ(dev->InitialDriver(0), 1);
  EXPECT_TRUE(log.HasPart("CDevT8KB::InitialDriver m_bInPOP=0"));
  EventSink sink;
  dev->m_pOwner = sink.GetSafeHwnd();
  kb.PostEvent(DEVEVT_POWER, 0x1064);
  // The wait is meant to run out: UI events are handled for 100 ms, and an event delivered in that
  // time would fail the test.
  EXPECT_FALSE(WaitFor([&] { return !sink.got.empty(); }, 100));
  EXPECT_FALSE(log.HasPart("ServiceThread_T8(PID=5002) Start..."));
}

TEST_F(T8Transport, LongWriteGoesOutInPackagesOf512) {
  sim::SimT8Kb& kb = AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  std::vector<uint8_t> data(1000);
  std::iota(data.begin(), data.end(), uint8_t(1));
  // 1000 bytes split into 512 and 488. Each package carries the total count and its own index from
  // 0, and the keyboard must put the same 1000 bytes together again.
  ASSERT_EQ(dev->SetRealData(data.data(), 1000, 0, 0), 1);
  const std::vector<sim::T8Package> p = kb.Packages();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].reportId, 6);
  EXPECT_EQ(p[0].cmd, T8CMD_REALDATA);
  EXPECT_EQ(p[0].count, 2);
  EXPECT_EQ(p[0].index, 0);
  EXPECT_EQ(p[0].len, 512);
  EXPECT_EQ(p[1].count, 2);
  EXPECT_EQ(p[1].index, 1);
  EXPECT_EQ(p[1].len, 488);
  EXPECT_EQ(kb.RealData(), data);

  dev->m_bBusy = 1;  // an apply runs: real-time frames stay away
  EXPECT_EQ(dev->SetRealData(data.data(), 10, 0, 0), 0);
  EXPECT_EQ(kb.Packages().size(), 2u);
}

TEST_F(T8Transport, ParameterErrors) {
  AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  uint8_t b[4] = {};
  // The two calls differ in the fourth and sixth arguments. This one passes 0 as the sixth and is
  // refused as a parameter error; the next passes 4 there, but 3 as the operation, which is
  // refused under its own log line.
  EXPECT_EQ(dev->AccessData(b, dev->m_hDev, 6, 1, 8, 0, 0, 0), 0);
  EXPECT_TRUE(log.HasPart("CDevT8KB::AccessData Param err"));
  EXPECT_EQ(dev->AccessData(b, dev->m_hDev, 6, 3, 8, 4, 0, 0), 0);
  EXPECT_TRUE(log.HasPart("CDevT8KB::AccessData nOper err"));

  // No interface and no receiver: every operation fails, GetOnline answers 1.
  CDevT8KB bare;
  uint8_t block[128] = {};
  EXPECT_EQ(bare.SetLED(block), 0);
  EXPECT_EQ(bare.GetLED(block), 0);
  EXPECT_EQ(bare.ResetDevice(), 0);
  EXPECT_EQ(bare.GetOnline(), 1);
  EXPECT_EQ(bare.IsWireless(), 0);
  EXPECT_EQ(bare.m_nFW, 1);
  EXPECT_EQ(bare.m_nMatrixLen, 126);
}

TEST_F(T8Transport, ReadsAndTheirFailures) {
  sim::SimT8Kb& kb = AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  kb.SetBattery(55, 1);
  int level = 0, state = 0;
  ASSERT_EQ(dev->GetPower(&level, &state), 1);
  EXPECT_EQ(level, 55);
  EXPECT_EQ(state, 1);

  // The answer carries command 6 where 135 was asked for. GetPower must then fail rather than use
  // the bytes of a foreign answer.
  sim::T8KbFaults f;
  f.nWrongCmdReply = 1;
  kb.SetFaults(f);
  EXPECT_EQ(dev->GetPower(&level, &state), 0);
  EXPECT_TRUE(log.HasPart("CDevT8KB::AccessData read cmd unmatched, nCmdID=135, Buffer=6,"));
  EXPECT_TRUE(log.HasPart("GetPower failed"));

  // Resetting the whole structure drops the previous fault, so only the failing read is left to
  // explain the next result.
  f = {};
  f.nFailRead = 1;
  kb.SetFaults(f);
  uint8_t block[128];
  EXPECT_EQ(dev->GetLED(block), 0);
  EXPECT_TRUE(log.HasPart("CDevT8KB::AccessData read err="));
  EXPECT_TRUE(log.HasPart("GetLED failed"));

  // The caller's length bounds what a read copies.
  std::vector<uint8_t> frame(600, 0x5C);
  ASSERT_EQ(dev->SetRealData(frame.data(), 600, 0, 0), 1);
  uint8_t small[8];
  // The 0xEE filling shows where copying stops: the keyboard holds 600 bytes, 3 are asked for, and
  // the other five bytes of the buffer must stay untouched.
  std::memset(small, 0xEE, sizeof small);
  ASSERT_EQ(dev->GetRealData(small, 3), 1);
  EXPECT_EQ(std::vector<uint8_t>(small, small + 8), (std::vector<uint8_t>{0x5C, 0x5C, 0x5C, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(T8Transport, WriteRetries) {
  // A write gets three tries in all. The result column also serves as the number of completed
  // transfers, since a successful call delivers exactly one and a failed call none. In the last
  // case three refusals are prepared but only one is used, because a wrong report id is not
  // retried.
  const struct {
    const char* what;
    int failWrites, invalidFunction;
    int result, refused;
    const char* line;
  } cases[] = {
      {"two failed tries, the third goes through", 2, 0, 1, 2, nullptr},
      {"three failed tries", 3, 0, 0, 3, "CDevT8KB::AccessData write err="},
      {"wrong report id stops at once", 0, 3, 0, 1, "maybe report_id(0x06) is wrong"},
  };
  for (const auto& c : cases) {
    // Every case gets a new keyboard and device, so refusal and transfer counts start at zero. The
    // log is shared by all cases, so each expected line has to be one that the earlier cases do
    // not produce.
    kbs.clear();
    dev.reset();
    sim::SimT8Kb& kb = AddKb();
    ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
    sim::T8KbFaults f;
    f.nFailWrite = c.failWrites;
    f.nInvalidFunction = c.invalidFunction;
    kb.SetFaults(f);
    const uint8_t b[14] = {1, 2, 3};
    EXPECT_EQ(dev->SetScreenParam(b, 14), c.result) << c.what;
    EXPECT_EQ(kb.RefusedWrites(), c.refused) << c.what;
    EXPECT_EQ(kb.Transfers(T8CMD_SCREENPARAM), c.result) << c.what;
    if (c.line) {
      EXPECT_TRUE(log.HasPart(c.line)) << c.what;
    }
  }
  EXPECT_TRUE(log.HasPart("SetScreenParam failed"));
}

TEST_F(T8Transport, EventsAndAcknowledgements) {
  sim::SimT8Kb& kb = AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  EventSink sink;
  dev->m_pOwner = sink.GetSafeHwnd();
  kb.PushRaw({6, 0x0B, 5, 1, 2, 0, 0, 0});             // not an event: dropped
  kb.PushRaw({6, 0x0A, DEVEVT_ACK, 1, 7, 0x33, 0, 0});  // acknowledgement: queued, not posted
  kb.PostEvent(DEVEVT_POWER, 0x1064);
  kb.PostEvent(DEVEVT_CUSTOMKEY, 0x0003);
  ASSERT_TRUE(WaitFor([&] { return sink.got.size() >= 2; }));
  // The posted value is the event's data shifted left by 8 bits, with the event type in the low
  // byte: 0x1064 with type 5 gives 0x106405, and 0x0003 with type 8 gives 0x0308.
  EXPECT_EQ(sink.got, (std::vector<plat::WPARAM>{0x106405, 0x0308}));
  uint8_t ack[8];
  // The acknowledgement was pushed before both events and must still be waiting in the ring.
  // WaitData hands out the whole 8-byte report and leaves the ring empty.
  ASSERT_EQ(dev->WaitData(ack), 0);
  EXPECT_EQ(std::vector<uint8_t>(ack, ack + 8), (std::vector<uint8_t>{6, 0x0A, 6, 1, 7, 0x33, 0, 0}));
  EXPECT_EQ(dev->m_Ring.Count(), 0);

  // A window that is gone gets nothing and nothing breaks.
  {
    // The sink dies at the closing brace while m_pOwner still holds its handle, so the next event
    // is sent to a window that no longer exists.
    EventSink gone;
    dev->m_pOwner = gone.GetSafeHwnd();
  }
  kb.PostEvent(DEVEVT_LINK, 1);
  QCoreApplication::processEvents();
}

TEST_F(T8Transport, WaitDataResults) {
  AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  uint8_t out[8];
  EXPECT_EQ(dev->WaitData(nullptr), -3);
  EXPECT_TRUE(log.HasPart("WaitData: param err"));

  T8Timing t8 = CurrentT8Timing();
  // Shortens the fixture's 300 ms so that the timeout case ends quickly.
  t8.nAckWaitMs = 30;
  SetT8Timing(t8);
  EXPECT_EQ(dev->WaitData(out), -2);
  EXPECT_TRUE(log.HasPart("WaitData: timeout"));

  const uint8_t foreign[8] = {6, 0x22, 6, 0, 0, 0, 0, 0};
  // Reports with 0x22 instead of 0x0A in byte 1 are not acknowledgements. The first two are
  // skipped with a retry line each; the third ends the wait with -1.
  for (int i = 0; i < 3; ++i) dev->m_Ring.Write(foreign, 8);
  EXPECT_EQ(dev->WaitData(out), -1);
  EXPECT_EQ(log.CountPart("WaitData: retry nCmdID=a, pBuffer[1]=22"), 2);

  // A report starting with 0xFF ends the wait with -4, the same result a waiting caller gets when
  // the keyboard is unplugged.
  const uint8_t marker[8] = {0xFF};
  dev->m_Ring.Write(marker, 8);
  EXPECT_EQ(dev->WaitData(out), -4);
}

TEST_F(T8Transport, UnplugWakesAWaitingTransferAtOnce) {
  sim::SimT8Kb& kb = AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  T8Timing t8 = CurrentT8Timing();
  // With 8 seconds allowed, a return within 2 seconds can only come from the unplugging, not from
  // the timeout.
  t8.nAckWaitMs = 8000;
  SetT8Timing(t8);
  int rc = 0;
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    uint8_t out[8];
    rc = dev->WaitData(out);
  });
  // Gives the thread time to get into WaitData, so that the unplugging meets a wait already under
  // way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kb.Unplug();
  // rc is a plain int written by the other thread; it may be read only after the join.
  waiter.join();
  EXPECT_EQ(rc, -4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(dev->m_bPlugOut, 1);
  // Later waits do not wait either.
  uint8_t out[8];
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(dev->WaitData(out), -4);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500));
  EXPECT_EQ(dev->IsConnected(), 0);
}

TEST_F(T8Transport, UnplugDuringATransfer) {
  sim::SimT8Kb& kb = AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  sim::T8KbFaults f;
  // 1500 bytes need three packages. The keyboard disappears at the second, so one package is
  // recorded and the whole call reports failure.
  f.nUnplugAfter = 2;
  kb.SetFaults(f);
  std::vector<uint8_t> data(1500, 1);
  EXPECT_EQ(dev->SetRealData(data.data(), 1500, 0, 0), 0);
  EXPECT_EQ(kb.Packages().size(), 1u);
  EXPECT_EQ(dev->m_bPlugOut, 1);
  dev.reset();  // the service thread ends before the object goes
}

TEST_F(T8Transport, ScreenInterfaceMatchedByPsd) {
  const uint8_t kbPsd[6] = {0x5A, 1, 2, 3, 4, 5};
  sim::T8KbConfig other;  // another keyboard's screen, listed first
  other.pid = 0x5FF0;
  other.bScreenInterface = true;
  const uint8_t otherPsd[6] = {0x5A, 9, 9, 9, 9, 9};
  std::memcpy(other.screenPsd, otherPsd, 6);
  // Added first so that the search meets the foreign screen before the right one. The unmatch line
  // below proves that it was compared, rejected and passed over.
  AddKb(other);
  sim::T8KbConfig mine;
  mine.pid = 0x5003;
  mine.nFwType = 2;
  mine.bScreenInterface = true;
  std::memcpy(mine.psd, kbPsd, 6);
  std::memcpy(mine.screenPsd, kbPsd, 6);
  sim::SimT8Kb& kb = AddKb(mine);

  ASSERT_TRUE(OpenDev(Node(0x5003, 2, 2)));
  ASSERT_TRUE(dev->m_hScreen);
  EXPECT_EQ(dev->m_hScreen->Info().path, kb.ScreenPath());
  EXPECT_TRUE(log.HasPart("Screen psd unmatch: Kb=5a,1,2,3,4,5, Screen=5a,9,9,9,9,9"));
  EXPECT_TRUE(log.HasPart("Screen dev psd match ok."));
  // The screen thread starts on its own time, so its log line has to be waited for.
  ASSERT_TRUE(WaitFor([&] { return log.HasPart("ServiceThread_T8_Screen(PID=5003) Start..."); }));

  // Without a screen of its own the keyboard is not taken.
  kbs.pop_back();
  dev.reset();
  // Only the last of the six bytes differs, so a match on the first five is not enough.
  mine.screenPsd[5] = 0x77;
  AddKb(mine);
  EXPECT_FALSE(OpenDev(Node(0x5003, 2, 2)));
}

TEST_F(T8Transport, ExitKeyGroupModeClearsByte9) {
  sim::SimT8Kb& kb = AddKb();
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  std::vector<uint8_t> cfg = kb.Cfg();
  cfg[9] = 1;
  kb.SetCfg(cfg);
  ASSERT_EQ(dev->ExitGaoshouMode(0), 1);
  cfg[9] = 0;
  // Comparing the whole block shows that byte 9 went from 1 to 0 and that every other byte was
  // written back unchanged.
  EXPECT_EQ(kb.Cfg(), cfg);
}

}  // namespace
