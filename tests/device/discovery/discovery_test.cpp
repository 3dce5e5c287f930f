// Discovery against the simulated bus: which devices end up in the online and offline lists, and what
// FindDevice returns, for the ways keyboards and receivers can be attached.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <memory>
#include <thread>

#include "platform/msgtarget.h"
#include "sim/sim_3632.h"
#include "sim/sim_common.h"
#include "sim/sim_t8kb.h"
#include "tests/device/discovery/sim_fixture.h"

namespace {

using disc::Offline;
using disc::Online;
using Strings = std::vector<std::string>;

class Discovery : public disc::SimTest {
 public:
  void TearDown() override {
    ClearLists();
    extra.clear();
    extraT8.clear();
    disc::SimTest::TearDown();
  }
  // A receiver of the given kind serving the keyboard of psd, on its own path.
  sim::Sim3632& Receiver(bool bt, std::initializer_list<uint8_t> psd, const char* path, bool on = true) {
    sim::Sim3632Config c = bt ? sim::ReceiverBTConfig() : sim::Receiver24Config();
    int i = 0;
    for (uint8_t b : psd) c.psd[i++] = b;
    c.path = path;
    c.bKeyboardOn = on;
    extra.push_back(std::make_unique<sim::Sim3632>(sims.Bus(), c));
    return *extra.back();
  }

  std::vector<std::unique_ptr<sim::Sim3632>> extra;
  std::vector<std::unique_ptr<sim::SimT8Kb>> extraT8;
};

struct Scenario {
  const char* name;
  const char* tokens;
  std::function<void(Discovery&)> setup;
  int nRet;
  Strings online;
  Strings offline;
};

const uint8_t kPsd5005[] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST_F(Discovery, ScenariosListEachKeyboardOnceWithItsTransport) {
  const Scenario cases[] = {
      {"nothing plugged", "", nullptr, 0, {}, {}},
      {"wired keyboards of every protocol type", "5001,5002,5003,5004", nullptr, 4,
       {"5001:ZY/USB", "5002:T8/USB", "5003:T8/USB", "5004:3632/USB"}, {}},
      {"2.4 GHz receiver", "50A0", nullptr, 1, {"5005:T8/2.4G"}, {}},
      {"Bluetooth receiver", "FA07", nullptr, 1, {"5006:T8/BT"}, {}},
      {"keyboard on cable and behind its receiver", "5005,50A0", nullptr, 1, {"5005:T8/USB"}, {}},
      {"cable and receiver, then another receiver", "5005,50A0,FA07", nullptr, 2, {"5005:T8/USB", "5006:T8/BT"}, {}},
      {"all example models", "all", nullptr, 7,
       {"5001:ZY/USB", "5002:T8/USB", "5003:T8/USB", "5004:3632/USB", "5007:T8/USB", "5005:T8/2.4G", "5006:T8/BT"},
       {}},
      {"2.4 GHz receiver whose keyboard is off", "",
       [](Discovery& t) { t.Receiver(false, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "r24off", false); }, 0, {},
       {"off:2.4G"}},
      {"Bluetooth receiver whose keyboard is asleep", "",
       [](Discovery& t) { t.Receiver(true, {0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA}, "rbtoff", false); }, 0, {},
       {"off:BT"}},
      {"Bluetooth switched off: no offline entry", "",
       [](Discovery& t) {
         gVar.bDisableBT = 1;
         t.Receiver(true, {0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA}, "rbtoff", false);
       },
       0, {}, {}},
      {"two receivers asleep and one awake", "50A0",
       [](Discovery& t) {
         t.Receiver(false, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "r24-b", false);
         t.Receiver(true, {0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA}, "rbt-b", false);
       },
       1, {"5005:T8/2.4G"}, {"off:2.4G", "off:BT"}},
      {"receiver of a keyboard no node knows", "",
       [](Discovery& t) { t.Receiver(false, {1, 2, 3, 4, 5, 6}, "r24-foreign"); }, 0, {}, {}},
      {"keyboard first through Bluetooth, then through 2.4 GHz", "",
       [](Discovery& t) {
         t.Receiver(true, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "a-bt");
         t.Receiver(false, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "b-24");
       },
       1, {"5005:T8/2.4G"}, {}},
      {"keyboard first through 2.4 GHz, then through Bluetooth", "",
       [](Discovery& t) {
         t.Receiver(false, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "a-24");
         t.Receiver(true, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "b-bt");
       },
       1, {"5005:T8/2.4G"}, {}},
      {"foreign keyboard supported", "other", [](Discovery&) { gVar.bSupportOutDev = 1; }, 1, {"6461:other"}, {}},
      {"foreign keyboard not supported", "other", nullptr, 0, {}, {}},
      {"old firmware is not a keyboard to open", "oldfw", nullptr, 0, {}, {}},
      {"node without vendor id is ignored", "5002", [](Discovery&) { g_DevNode[1].VID = 0; }, 0, {}, {}},
      {"receiver keyboard's node with protocol type 0 is ignored", "50A0", [](Discovery&) { g_DevNode[4].Fw = 0; },
       0, {}, {}},
      {"cable-only node does not take a receiver", "50A0", [](Discovery&) { g_DevNode[4].Wired = 1; }, 0, {}, {}},
  };
  for (const Scenario& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&gVar, 0, sizeof gVar);
    gVar.wVID = 0x1209;
    disc::ExampleNodes();
    if (*c.tokens) sims.PlugList(c.tokens);
    if (c.setup) c.setup(*this);
    EXPECT_EQ(Scan(), c.nRet);
    EXPECT_EQ(Online(), c.online);
    EXPECT_EQ(Offline(), c.offline);
    ClearLists();
    extra.clear();
    for (const std::string& t : sims.Plugged()) sims.Unplug(t);
  }
}

TEST_F(Discovery, RescansKeepTheListsAsTheyAre) {
  gVar.bSupportOutDev = 1;
  sims.PlugList("all,other");
  ASSERT_EQ(Scan(), 8);
  const Strings online = Online();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Scan(), 0) << "rescan " << i;
    EXPECT_EQ(Online(), online);
    EXPECT_EQ(Offline(), Strings{});
  }
  // A keyboard behind its receiver falling asleep does not turn its receiver into a second entry.
  sims.S3632("50A0")->SetKeyboardOn(false, true);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Online(), online);
  EXPECT_EQ(Offline(), Strings{});
}

TEST_F(Discovery, RescanFindsWhatWasPluggedSince) {
  sims.PlugList("50A0");
  ASSERT_EQ(Scan(), 1);
  sims.Plug("FA07");
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(Online(), (Strings{"5005:T8/2.4G", "5006:T8/BT"}));
}

TEST_F(Discovery, VendorInterfaceRefusedGivesNoAccess) {
  // A keyboard whose vendor node is root-only; its consumer-control node opens.
  auto plugKb = [&](const char* path, uint16_t pid, bool vendorRefused, bool consumerRefused) {
    std::vector<uint8_t> vendor, consumer;
    sim::AppendVendorCollection(vendor, 0xFF00, 1, 6, 7, 0, 519);
    sim::AppendConsumerControl(consumer, 3);
    plat::SimHidDeviceDesc v;
    v.path = std::string(path) + "/if1";
    v.device = path;
    v.vid = 0x1209;
    v.pid = pid;
    v.descriptor = vendor;
    plat::SimHidDeviceDesc c = v;
    c.path = std::string(path) + "/if2";
    c.descriptor = consumer;
    const int iv = sims.Bus().Plug(v, std::make_shared<plat::SimHidModel>());
    const int ic = sims.Bus().Plug(c, std::make_shared<plat::SimHidModel>());
    if (vendorRefused) sims.Bus().SetAccessError(iv, EACCES);
    if (consumerRefused) sims.Bus().SetAccessError(ic, EACCES);
    return std::pair<int, int>(iv, ic);
  };
  struct Case {
    const char* name;
    bool vendorRefused, consumerRefused;
    int nRet, nRefused;
  } cases[] = {
      {"vendor interface refused", true, false, 0, 1},
      {"whole keyboard refused", true, true, 0, 1},
      {"only the consumer control refused", false, true, 1, 0},
  };
  auto scan = [&](int* refused) {
    RefreshHidTable();
    return FindDevice(0, refused);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ids = plugKb("sim-acc", 0x5002, c.vendorRefused, c.consumerRefused);
    int refused = -1;
    EXPECT_EQ(scan(&refused), c.nRet);
    EXPECT_EQ(refused, c.nRefused);
    EXPECT_EQ(Online().size(), c.nRet == 1 ? 1u : 0u);
    ClearLists();
    sims.Bus().Unplug(ids.first);
    sims.Bus().Unplug(ids.second);
  }
  // No access to a product that is not configured is no reason to stop.
  plugKb("sim-unknown", 0x7777, true, true);
  sims.Plug("5002");
  int refused = -1;
  EXPECT_EQ(scan(&refused), 1);
  EXPECT_EQ(refused, 0);
  ClearLists();
  sims.Unplug("5002");
  // A refused keyboard first in the description order hides none after it, nor those behind receivers.
  plugKb("sim-acc", 0x5001, true, false);
  g_DevNode[0].Fw = 1;  // the refused node takes the 520-byte vendor interface the helper plugs
  sims.PlugList("5002,5004,50A0");
  EXPECT_EQ(scan(&refused), 3);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(Online(), (Strings{"5002:T8/USB", "5004:3632/USB", "5005:T8/2.4G"}));
}

TEST_F(Discovery, FailedOpenIsNeitherListedNorCounted) {
  // The screen keyboard that must find its screen interface by psd, without one on the bus.
  g_DevNode[2].ShowScreen = 2;
  sim::T8KbConfig c;
  c.pid = 0x5003;
  c.nFwType = 2;
  c.bScreenInterface = true;
  c.screenPsd[5] ^= 0xFF;  // the screen of another keyboard
  extraT8.push_back(std::make_unique<sim::SimT8Kb>(sims.Bus(), c));
  sims.Plug("5002");
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(Online(), Strings{"5002:T8/USB"});
}

TEST_F(Discovery, OldFirmwareKeyboardIsInTheTableWithItsLongFeatureReport) {
  sims.Plug("oldfw");
  RefreshHidTable();
  int found = 0;
  for (const DEVINFO& e : DevInfo)
    found += e.szPath[0] && e.nVID == 0x1209 && e.nPID == 0x5002 && e.nUsagePage == 0xFF00 && e.nUsage == 1 &&
             e.nFeatureLen == 1025;
  EXPECT_EQ(found, 1);
  EXPECT_EQ(FindDevice(0), 0);
}

TEST_F(Discovery, ReceiverHandleNotTakenIsReleased) {
  // 5005 on its cable: its receiver's handle is not kept by anyone.
  sims.PlugList("5005,50A0");
  ASSERT_EQ(Scan(), 1);
  std::shared_ptr<plat::HidHandle> h;
  for (const plat::HidInterfaceInfo& i : sims.Bus().Enumerate())
    if (i.pid == 0x50A0 && i.usage_page == 0xFF02) {
      int err = 0;
      h = sims.Bus().Open(i, true, &err);
    }
  ASSERT_TRUE(h);
  struct Case {
    const char* name;
    std::vector<uint8_t> psd;
    int err;
  } cases[] = {
      {"listed by cable", {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, kOnlineStop},
      {"no node with this psd", {9, 9, 9, 9, 9, 9}, kOnlineNoMatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int err = 0;
    EXPECT_EQ(ProcessOnLineDev(h, 0, c.psd.data(), u"x", &err), nullptr);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(h.use_count(), 1);
  }
}

TEST_F(Discovery, KnownDeviceKinds) {
  struct Case {
    int vid, pid, outDev, kind;
  } cases[] = {
      {0x3554, 0xFA09, 0, 1}, {0x05AC, 0x024F, 0, 1}, {0x258A, 0x0030, 0, 2}, {0x258A, 0x01BB, 0, 2},
      {0x258A, 0x0031, 0, 0}, {0x1209, 0x50A0, 0, 2}, {0x1209, 0xFA07, 0, 2}, {0x1209, 0x5002, 0, 0},
      {0x1480, 0x6461, 0, 0}, {0x1480, 0x6461, 1, 3}, {0x0000, 0x0000, 0, 0},
  };
  for (const Case& c : cases) {
    gVar.bSupportOutDev = c.outDev;
    EXPECT_EQ(IsKnownDevice(c.vid, c.pid), c.kind) << std::hex << c.vid << ":" << c.pid;
  }
}

// Records the keyboard events posted to the main window.
class EventWindow : public plat::MsgObject {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM) override {
    if (msg == plat::WM_DEVICE_EVENT) events.push_back(w);
    return 0;
  }
  std::vector<plat::WPARAM> events;
};

TEST_F(Discovery, KeyboardEventsReachTheOwnerWindow) {
  EventWindow wnd;
  sims.PlugList("50A0,5002");
  ASSERT_EQ(Scan(wnd.GetSafeHwnd()), 2);
  sims.S3632("50A0")->PostEvent(5, 0x0250);  // battery through the receiver
  sims.T8("5002")->PostEvent(5, 0x0160);     // battery on the cable
  ASSERT_TRUE(disc::WaitFor([&] { return wnd.events.size() >= 2; }));
  std::sort(wnd.events.begin(), wnd.events.end());
  EXPECT_EQ(wnd.events, (std::vector<plat::WPARAM>{5 | 0x0160 << 8, 5 | 0x0250 << 8}));
}

TEST_F(Discovery, OfflineReceiverComesOnline) {
  EventWindow wnd;
  auto& r = Receiver(false, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "r24-sleepy", false);
  ASSERT_EQ(Scan(wnd.GetSafeHwnd()), 0);
  ASSERT_EQ(Offline(), Strings{"off:2.4G"});
  auto entry = [] { return static_cast<DEVCELL*>(g_lstOffline.m_pHead->pData)->pHidDev; };

  // Still off: failure, and the entry stays.
  EXPECT_EQ(ReconnectOfflineDongle(entry(), wnd.GetSafeHwnd()), 0);
  EXPECT_EQ(Offline(), Strings{"off:2.4G"});
  EXPECT_EQ(Online(), Strings{});

  // Paired now with a keyboard no node knows: still a failure.
  const uint8_t foreign[6] = {1, 2, 3, 4, 5, 6};
  r.SetPsd(foreign);
  r.SetKeyboardOn(true, false);
  EXPECT_EQ(ReconnectOfflineDongle(entry(), wnd.GetSafeHwnd()), 0);
  EXPECT_EQ(Offline(), Strings{"off:2.4G"});

  // Our keyboard: listed, the entry gone, its events reach the window.
  r.SetPsd(kPsd5005);
  EXPECT_EQ(ReconnectOfflineDongle(entry(), wnd.GetSafeHwnd()), 1);
  EXPECT_EQ(Offline(), Strings{});
  EXPECT_EQ(Online(), Strings{"5005:T8/2.4G"});
  r.PostEvent(5, 0x0140);
  EXPECT_TRUE(disc::WaitFor([&] { return !wnd.events.empty(); }));
}

TEST_F(Discovery, ReceiverSwitchWhileAnotherThreadSendsThroughIt) {
  Receiver(true, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "a-bt");
  ASSERT_EQ(Scan(), 1);
  Receiver(false, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "b-24");
  CHidDev* kb = static_cast<DEVCELL*>(g_lstDev.m_pHead->pData)->pHidDev;
  CHidDev* bt = kb->m_pDelegate;
  // A system-parameter-like sender: holds the keyboard, sends through whatever receiver it has.
  std::atomic<bool> stop{false};
  std::atomic<int> sends{0};
  std::thread sender([&stop, &sends, ref = CDevRef(kb)] {
    const uint8_t pkt[14] = {};
    while (!stop) {
      if (ref->IsWireless()) ref->SetScreenParam(pkt, int(sizeof pkt));
      ++sends;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(disc::WaitFor([&] { return sends > 2; }));
  // The Bluetooth transport is freed while the sender runs: no sender ever reaches a freed one.
  for (int i = 0; i < 50 && kb->m_pDelegate == bt; ++i) Scan();
  const int before = sends;
  ASSERT_TRUE(disc::WaitFor([&] { return sends > before + 2; }));
  stop = true;
  sender.join();
  EXPECT_NE(kb->m_pDelegate, bt);
  EXPECT_EQ(Online(), Strings{"5005:T8/2.4G"});
}

TEST_F(Discovery, BluetoothReceiverIsNotReplacedDuringATransfer) {
  Receiver(true, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "a-bt");
  ASSERT_EQ(Scan(), 1);
  Receiver(false, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, "b-24");
  CHidDev* kb = static_cast<DEVCELL*>(g_lstDev.m_pHead->pData)->pHidDev;
  CHidDev* bt = kb->m_pDelegate;
  {
    CDevRef inUse(kb);  // the apply worker holds it and its receiver
    CDevRef via = kb->DelegateRef();
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(kb->m_pDelegate, bt);
  }
  // A thread that holds only the keyboard (the system-parameter thread) reaches the receiver anew for
  // each operation: the switch goes ahead.
  CDevRef holder(kb);
  EXPECT_EQ(Scan(), 0);  // the same keyboard, not a new one
  EXPECT_EQ(Online(), Strings{"5005:T8/2.4G"});
  EXPECT_NE(kb->m_pDelegate, bt);
}

}  // namespace

namespace {

// Keyboards with an LCD screen interface of their own, found by the screen's pairing id.
class ScreenDiscovery : public Discovery {
 protected:
  sim::SimT8Kb& PlugScreenKb(int i) {
    const uint8_t psd[6] = {0x5A, 0x77, uint8_t(i), 0x11, 0x22, 0x33};
    g_DevNode[6 + i] = disc::MakeNode(uint16_t(0x5100 + i), 2, 1, {psd[0], psd[1], psd[2], psd[3], psd[4], psd[5]},
                                      0, 2);
    sim::T8KbConfig c;
    c.pid = uint16_t(0x5100 + i);
    c.nFwType = 2;
    c.bScreenInterface = true;
    std::memcpy(c.psd, psd, 6);
    std::memcpy(c.screenPsd, psd, 6);
    c.path = "sim-screen/" + std::to_string(i);
    extraT8.push_back(std::make_unique<sim::SimT8Kb>(sims.Bus(), c));
    return *extraT8.back();
  }
  static int ScreenPsdReads(const sim::SimT8Kb& kb) {
    int n = 0;
    for (const sim::T8Package& p : kb.Packages()) n += p.bScreen && p.cmd == T8CMD_GETPSD;
    return n;
  }
};

TEST_F(ScreenDiscovery, EachScreenIsAskedOnceAndClaimedScreensAreSkipped) {
  // Plugged in reverse: the first keyboard's screen is the last in the table.
  std::vector<sim::SimT8Kb*> kbs(4);
  for (int i = 2; i >= 0; --i) kbs[size_t(i)] = &PlugScreenKb(i);
  ASSERT_EQ(Scan(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ScreenPsdReads(*kbs[size_t(i)]), 1);
    CDevT8KB* d = nullptr;
    if (DEVCELL* c = FindDevById(0x1209, 0x5100 + i)) d = dynamic_cast<CDevT8KB*>(c->pHidDev);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->m_hScreen);
    EXPECT_EQ(d->m_hScreen->Info().path.rfind("sim-screen/" + std::to_string(i), 0), 0u);
  }
  // A rescan with a new screen keyboard asks only the new screen.
  kbs[3] = &PlugScreenKb(3);
  EXPECT_EQ(Scan(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ScreenPsdReads(*kbs[size_t(i)]), 1) << i;
}

}  // namespace
