// The main window over simulated keyboards: start-up decisions, keyboard events, plugging and
// unplugging, and the start page's entries.
#include <QRect>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <QTimer>

#include "device/discovery.h"
#include "fixture.h"
#include "tests/common/fake_kb.h"
#include "tests/common/log_lines.h"
#include "platform/hid_simbus.h"
#include "platform/sys.h"
#include "sim/sim_3632.h"
#include "sim/sim_common.h"
#include "tests/common/seam.h"

namespace mwtest {
namespace {

// Drives the main window, its start page and its workspace, mostly over a simulated HID bus, and
// checks what is shown and what the global device list holds. After a keyboard is plugged or
// unplugged the window runs a rescan burst, so the tests pump the event loop until IsScanning
// turns true and then false before they read the final list. Device cells are read under
// g_DevListLock, because other threads use them too. Message boxes do not block: the fixture's
// handlers record the text and return a prepared answer. Some start page tests use no simulation
// and fill the lists with fake keyboards themselves.
std::u16string U(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// Plugs a keyboard of product id 5002 whose vendor interface the user may not open.
void PlugRefusedKeyboard() {
  std::vector<uint8_t> vendor, consumer;
  sim::AppendVendorCollection(vendor, 0xFF00, 1, 6, 7, 0, 519);
  sim::AppendConsumerControl(consumer, 3);
  plat::SimHidDeviceDesc v;
  v.path = "sim-refused/if1";
  v.device = "sim-refused";
  v.vid = 0x1209;
  v.pid = 0x5002;
  v.descriptor = vendor;
  // The copy keeps the device name and the ids, so both interfaces belong to one keyboard; only
  // the path and the descriptor differ.
  plat::SimHidDeviceDesc c = v;
  c.path = "sim-refused/if2";
  c.descriptor = consumer;
  // A simulation must already be running when this is called, since the interfaces are plugged
  // into its bus.
  plat::SimHidBus& bus = sim::ActiveSimulation()->Bus();
  const int iv = bus.Plug(v, std::make_shared<plat::SimHidModel>());
  bus.Plug(c, std::make_shared<plat::SimHidModel>());
  // Only the vendor interface is refused, with the number Plug gave it; the consumer interface can
  // still be opened.
  bus.SetAccessError(iv, EACCES);
}

using Startup = MainFixture;

// Runs one start-up per row: configuration, attached keyboards and the answer to boxes go in, and
// the box shown, the page, the current keyboard and the list come out. Texts that start with an
// asterisk are placeholders, replaced inside the loop.
TEST_F(Startup, DecisionsAfterDiscovery) {
  enum Page { kNone, kStart, kWorkspace };
  struct Case {
    const char* name;
    const char* list;
    std::vector<std::pair<std::string, std::string>> cfg;
    int noUpdate;
    int answer;
    // Extra plugging done after the simulation starts and before the window looks for keyboards;
    // an empty function means none.
    std::function<void()> plug;
    std::u16string box;  // a box that must have been shown (empty: none at all)
    bool closed;
    Page page;
    int current;
    std::vector<int> online;
  } cases[] = {
      {"no keyboard", "", {}, 1, plat::IDCANCEL, {}, u"", false, kStart, 0, {}},
      {"one keyboard", "5002", {}, 1, plat::IDCANCEL, {}, u"", false, kWorkspace, 0x5002, {0x5002}},
      {"several keyboards", "5002,5004", {}, 1, plat::IDCANCEL, {}, u"", false, kStart, 0x5002, {0x5002, 0x5004}},
      {"product id listed twice", "5002", {{"PID", "5001,5002,5001"}}, 1, plat::IDCANCEL, {},
       u"Find Repeat PID: 5001", true, kNone, 0, {}},
      {"old firmware, updates off", "oldfw", {}, 1, plat::IDCANCEL, {}, u"*tc_msg15", true, kNone,
       0, {}},
      {"old firmware, update declined", "oldfw", {}, 0, plat::IDCANCEL, {}, u"*tc_adv_str30",
       true, kStart, 0, {}},
      {"old firmware, update accepted", "oldfw", {}, 0, plat::IDOK, {}, u"*tc_adv_str30", false,
       kWorkspace, 0, {}},
      {"keyboard not openable", "", {}, 1, plat::IDCANCEL, PlugRefusedKeyboard, u"*noaccess", false, kStart, 0,
       {}},
      {"first configured keyboard without one attached", "", {{"Suwnd", "1"}}, 1, plat::IDCANCEL, {}, u"", false,
       kWorkspace, 0x5001, {0x5001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetCfg edits the file in place, so each row starts again from the shipped cfg.ini; otherwise
    // the repeated product ids of one row would reach the next.
    fs::copy_file(fs::path(KBC_SOURCE_DIR) / "data" / "cfg.ini", appDir / "cfg.ini",
                  fs::copy_options::overwrite_existing);
    for (const auto& [k, v] : c.cfg) SetCfg(k, v);
    boxes.clear();
    answer = c.answer;
    LoadConfig();
    // Must follow LoadConfig, which sets nNoUpdate to 1 when called without updates.
    gVar.nNoUpdate = c.noUpdate;
    sim::StartSimulation(c.list);
    // The bus exists only from StartSimulation on, and the keyboard has to be there before
    // OnInitDialog searches.
    if (c.plug) c.plug();
    dlg = std::make_unique<CVarnoxDlg>(0);
    dlg->OnInitDialog();
    // Lets work queued during the start run before the results are read.
    Pump(30);

    std::u16string want = c.box;
    // The table of cases is built before LoadConfig loads the language, so the texts are looked up
    // only now.
    if (want == u"*tc_msg15") want = tc_msg15;
    if (want == u"*tc_adv_str30") want = tc_adv_str[30];
    if (want == u"*noaccess") want = NoAccessMessage();
    // An empty text demands that no box appeared at all. The streamed message is evaluated only
    // when the check fails, so front() is not called on an empty list.
    if (want.empty())
      EXPECT_TRUE(boxes.empty()) << "first box: " << QString::fromStdU16String(boxes.front()).toStdString();
    else
      EXPECT_TRUE(HasBox(want)) << QString::fromStdU16String(want).toStdString();
    EXPECT_EQ(dlg->IsClosed(), c.closed);
    EXPECT_EQ(StartPageShown(), c.page == kStart);
    EXPECT_EQ(WorkspaceShown(), c.page == kWorkspace);
    EXPECT_EQ(CurrentPid(), c.current);
    EXPECT_EQ(OnlinePids(), c.online);
    // Only the accepted firmware update matches both conditions; it must land on the configuration
    // page of the workspace.
    if (c.page == kWorkspace && c.answer == plat::IDOK) {
      EXPECT_EQ(dlg->m_pSettingDlg->m_nCurTab, kPageCfg);
    }

    // The window goes before the simulation it runs on, in the same order as in TearDown.
    dlg.reset();
    sim::StopSimulation();
    // A product id remembered from an old-firmware row would otherwise carry over into the next
    // row.
    g_nOldFwPID = 0;
  }
}

using DeviceEvents = MainFixture;

// Sends device events to the window one after another and checks their effect. The rows depend on
// their order: the battery values set by the second row are still expected in the later ones, and
// the last row leaves the workspace for the start page.
TEST_F(DeviceEvents, DispatchByKind) {
  // Static, so that the lambda can reach it without a capture and still convert to a plain
  // function pointer. The value -1 means the hook was not called.
  static int s_musicOff = -1;
  // Starts from the current hooks, so that only the music hook is replaced.
  WorkspaceHooks hooks = CurrentWorkspaceHooks();
  hooks.pfnSetMusicOff = [](int off) { s_musicOff = off; };
  testutil::ScopedSeam seam(&SetWorkspaceHooks, hooks);
  CVarnoxDlg& w = Start("5002");
  ASSERT_TRUE(WorkspaceShown());
  ASSERT_NE(g_pCurProfile, nullptr);
  // With ten keys the valid indexes are 0 to 9; the rows try 9 and 10, the two sides of the limit.
  gVar.nUIKeyNum = 10;
  auto post = [&](int kind, int d1, int d2) {
    // The kind takes the low byte, d1 the next byte and d2 the bits from 16 up: kind 5 with 150
    // and 0x11 becomes 0x119605.
    return plat::SendMessage(w.GetSafeHwnd(), plat::WM_DEVICE_EVENT, plat::WPARAM(kind | d1 << 8 | d2 << 16), 0);
  };
  struct Case {
    const char* name;
    int kind, d1, d2;
    int power, state;  // expected battery bytes afterwards
    bool startPage, box;
  } cases[] = {
      {"battery level", 5, 37, 0, 37, 0, false, false},
      {"battery level past 100 is clamped", 5, 150, 0x11, 100, 0x11, false, false},
      {"keyboard still linked", 2, 1, 0, 100, 0x11, false, false},
      {"custom key in range", 8, 9, 0, 100, 0x11, false, true},
      {"custom key out of range", 8, 10, 0, 100, 0x11, false, false},
      {"unknown kind", 7, 1, 1, 100, 0x11, false, false},
      {"keyboard behind the receiver went offline", 2, 0, 0, 100, 0x11, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    // The result is 1 for unknown kinds and out-of-range keys as well, so it says nothing about
    // whether the event had an effect.
    EXPECT_EQ(post(c.kind, c.d1, c.d2), 1);
    EXPECT_EQ(w.m_pSettingDlg->m_nPower, c.power);
    EXPECT_EQ(w.m_pSettingDlg->m_nPowerState, c.state);
    EXPECT_EQ(StartPageShown(), c.startPage);
    EXPECT_EQ(!boxes.empty(), c.box);
  }
  // Checked once after all the rows: by then the hook must have been called, the last time with 1.
  EXPECT_EQ(s_musicOff, 1);
}

using Hotplug = MainFixture;

// Follows an unsaved edit through the loss of its keyboard: the name is changed in memory, the
// keyboard is pulled out, the program exits, and the stored profiles are read back.
TEST_F(Hotplug, UnplugCurrentKeyboardKeepsItsEditsAndStopsItsThread) {
  CVarnoxDlg& w = Start("5002,5004");
  ASSERT_TRUE(StartPageShown());
  // With two keyboards the window opens on the start page, so one has to be picked before there is
  // a profile to edit.
  w.m_pWelcomDlg->OnDeviceButton(0);  // 5002
  ASSERT_TRUE(WorkspaceShown());
  ASSERT_EQ(gVar.nCurPID, 0x5002);
  ASSERT_NE(g_pCurProfile, nullptr);
  // Changes the loaded profile directly and does not save it; storing it is left to the exit
  // below.
  CopyText(g_pCurProfile->szName, u"Edited");
  CHidDev* dev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    dev = g_pCurDevCell->pHidDev;
    gVar.nSendSysParam = 1000;
    // Gives the removal a running thread that it has to stop.
    ASSERT_EQ(StartSysParamThread(g_pCurDevCell), 1);
  }

  ASSERT_TRUE(sim::ActiveSimulation()->Unplug("5002"));
  // The burst is still running here, so the checks that follow show what the removal itself did,
  // before the rescan ends.
  ASSERT_TRUE(WaitFor([&] { return w.IsScanning(); }, 1000));
  EXPECT_EQ(CurrentPid(), 0);
  EXPECT_EQ(gVar.nCurPID, 0);
  EXPECT_FALSE(HasSysParamThread(dev));
  EXPECT_TRUE(StartPageShown());
  ASSERT_TRUE(WaitFor([&] { return !w.IsScanning(); }));
  EXPECT_EQ(OnlinePids(), std::vector<int>{0x5004});
  EXPECT_EQ(w.m_pWelcomDlg->m_nShown, 1);
  EXPECT_TRUE(HasBox(tc_msg28));

  // Exit: the edit goes to the product id whose stores were loaded.
  w.OnMenuExit();
  EXPECT_TRUE(WaitFor([&] { return w.IsClosed(); }, 1000));
  // nCurPID is already 0 at the time of the exit, so finding the edit under 0x5002 shows that it
  // was not stored by the current product id.
  ASSERT_GE(LoadProfiles(0x5002), 1);
  bool found = false;
  for (LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext)
    found = found || std::u16string(static_cast<PROFILE*>(n->pData)->szName) == u"Edited";
  EXPECT_TRUE(found);
  // The profile list is global; it is emptied so that the profiles read here do not stay for later
  // tests.
  g_lstProfile.RemoveAll();
}

TEST_F(Hotplug, ReceiverUnpluggedWhileInUseGoesOnceAndNoticesMeanwhileWait) {
  CVarnoxDlg& w = Start("50A0");
  // The receiver 50A0 does not show up under its own id: the list holds the keyboard behind it,
  // 0x5005.
  ASSERT_EQ(OnlinePids(), std::vector<int>{0x5005});
  CHidDev* kb;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    kb = g_pCurDevCell->pHidDev;
    gVar.nSendSysParam = 5;  // sends through the receiver all the time
    ASSERT_EQ(StartSysParamThread(g_pCurDevCell), 1);
  }
  // A transfer runs through the receiver until the test lets it end.
  plat::Event started(true, false), release(true, false);
  // The thread holds a reference to the keyboard and one to the device it delegates to, so the
  // removal has to wait until both are dropped.
  std::thread user([&] {
    CDevRef hold(kb);
    CDevRef via = kb->DelegateRef();
    started.Set();
    // The wait is limited to 10 s, so the thread ends even if it is never released.
    release.Wait(10000);
  });
  // The receiver may be unplugged only once both references are held; otherwise the removal could
  // finish without waiting.
  ASSERT_TRUE(started.Wait(5000));

  testutil::LogLines log;
  plat::HidNotice again;
  again.action = plat::HidNotice::kRemove;
  again.vid = 0x1209;
  again.pid = 0x50A0;
  // While the removal waits for the transfer, a second notice for the same receiver arrives.
  QTimer::singleShot(30, &w, [&] { w.OnDeviceChange(again); });
  // Comes 60 ms after the second notice, so that notice is due while the transfer still holds its
  // references.
  QTimer::singleShot(90, &w, [&] { release.Set(); });
  ASSERT_TRUE(sim::ActiveSimulation()->Unplug("50A0"));
  ASSERT_TRUE(WaitFor([&] { return w.IsScanning(); }, 5000));
  // The thread uses local variables by reference and must have ended before they go out of scope.
  user.join();
  auto count = [&](const char* text) {
    return log.CountIf([&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // One line for the receiver and one for its keyboard, although two removal notices came in: the
  // second one must not remove anything again.
  EXPECT_EQ(count("CheckDevice: Delete Wireless"), 1);
  EXPECT_EQ(count("CheckDevice: Delete Wired"), 1);
  EXPECT_TRUE(OnlinePids().empty());
  EXPECT_EQ(CurrentPid(), 0);
  EXPECT_FALSE(HasSysParamThread(kb));
  ASSERT_TRUE(WaitFor([&] { return !w.IsScanning(); }));
}

// Covers both outcomes of a plug notice: a foreign device leaves the workspace open, and a known
// keyboard starts a burst and brings the start page up.
TEST_F(Hotplug, PluggingRescansUntilFoundAndIgnoresUnknownDevices) {
  CVarnoxDlg& w = Start("5004");
  ASSERT_TRUE(WorkspaceShown());
  // A device that is neither known nor described: no rescan.
  plat::SimHidDeviceDesc other;
  other.path = "sim-mouse/if0";
  other.vid = 0x1234;
  other.pid = 0x0001;
  sim::AppendBootKeyboard(other.descriptor);
  ASSERT_GT(sim::ActiveSimulation()->Bus().Plug(other, std::make_shared<plat::SimHidModel>()), 0);
  // Gives the notice time to arrive; without this the check for no scan would pass before the
  // window had heard of the device.
  Pump(30);
  EXPECT_FALSE(w.IsScanning());
  EXPECT_TRUE(WorkspaceShown());

  ASSERT_TRUE(sim::ActiveSimulation()->Plug("5002"));
  ASSERT_TRUE(WaitFor([&] { return w.IsScanning(); }, 1000));
  EXPECT_TRUE(StartPageShown());
  ASSERT_TRUE(WaitFor([&] { return !w.IsScanning(); }));
  // The order matters here: the new keyboard is added behind the one already listed.
  EXPECT_EQ(OnlinePids(), (std::vector<int>{0x5004, 0x5002}));
  EXPECT_EQ(w.m_pWelcomDlg->m_nShown, 2);
  EXPECT_EQ(CurrentPid(), 0x5004);  // plugging another keyboard changes no choice
}

// Counts the no-access message over two bursts, so that a keyboard which stays refused does not
// bring up a box at every rescan.
TEST_F(Hotplug, KeyboardThatMayNotBeOpenedIsToldOnceAlsoWhenPluggedLater) {
  CVarnoxDlg& w = Start("5004");
  ASSERT_TRUE(WorkspaceShown());
  EXPECT_FALSE(HasBox(NoAccessMessage()));
  // Counts all boxes with this text since the start. The list is not cleared in this test, so the
  // count must stay at 1 to the end.
  auto told = [&] { return int(std::count(boxes.begin(), boxes.end(), NoAccessMessage())); };
  PlugRefusedKeyboard();
  ASSERT_TRUE(WaitFor([&] { return w.IsScanning(); }, 1000));
  ASSERT_TRUE(WaitFor([&] { return !w.IsScanning(); }));
  Pump(20);
  EXPECT_EQ(told(), 1);
  // The refused keyboard is reported but does not enter the list.
  EXPECT_EQ(OnlinePids(), std::vector<int>{0x5004});
  // Another rescan (a keyboard plugged) finds it refused again: no second message.
  ASSERT_TRUE(sim::ActiveSimulation()->Plug("5003"));
  ASSERT_TRUE(WaitFor([&] { return w.IsScanning(); }, 1000));
  ASSERT_TRUE(WaitFor([&] { return !w.IsScanning(); }));
  Pump(20);
  EXPECT_EQ(told(), 1);
  EXPECT_EQ(OnlinePids(), (std::vector<int>{0x5004, 0x5003}));
}

// Changes the attached keyboards while a burst is running. The window does not act on such
// notices, so the list can be right afterwards only if the burst compares it with what is
// attached.
TEST_F(Hotplug, BurstEndReconcilesKeyboardsWhoseNoticesItIgnored) {
  CVarnoxDlg& w = Start("5002,5004");
  sim::SimulatedKeyboards& sims = *sim::ActiveSimulation();
  // Pulled out during a burst: its notice is ignored, the burst's scan removes it.
  ASSERT_TRUE(sims.Plug("5003"));
  // The unplug has to wait for this; before the burst begins its notice would be handled in the
  // usual way.
  ASSERT_TRUE(WaitFor([&] { return w.IsScanning(); }, 1000));
  ASSERT_TRUE(sims.Unplug("5004"));
  ASSERT_TRUE(WaitFor([&] { return !w.IsScanning(); }));
  EXPECT_EQ(OnlinePids(), (std::vector<int>{0x5002, 0x5003}));
  // Pulled out and plugged back during a burst: listed once, on a live handle that takes writes.
  ASSERT_TRUE(sims.Plug("5004"));
  ASSERT_TRUE(WaitFor([&] { return w.IsScanning(); }, 1000));
  ASSERT_TRUE(sims.Unplug("5002"));
  // The listed 5002 was opened before the unplug, so its handle is dead even though a keyboard
  // with the same ids is attached again.
  ASSERT_TRUE(sims.Plug("5002"));
  ASSERT_TRUE(WaitFor([&] { return !w.IsScanning(); }));
  std::vector<int> pids = OnlinePids();
  // Only membership and duplicates are checked, because a keyboard that is listed anew may change
  // its place.
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<int>{0x5002, 0x5003, 0x5004}));
  // Held to the end of the test, so that the cell found below cannot be removed while it is used.
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  DEVCELL* cell = FindDevById(0x1209, 0x5002);
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(cell->pHidDev->GetHandle());
  EXPECT_TRUE(cell->pHidDev->GetHandle()->IsAlive());
  const uint8_t param[14] = {1};
  // A write is tried as well, since it shows that the handle works and not just that it reports
  // being alive.
  EXPECT_EQ(cell->pHidDev->SetScreenParam(param, 14), 1);
}

// Takes one receiver entry through its states: keyboard off at the start, switched on, asleep
// while listed, and on again. Each pick of the same button must act on the state at that moment.
TEST_F(Hotplug, ReceiverKeyboardAsleepAndOffline) {
  // Start is not used, because the keyboard must be switched off between starting the simulation
  // and opening the window.
  LoadConfig();
  sim::StartSimulation("50A0");
  sim::Sim3632* recv = sim::ActiveSimulation()->S3632("50A0");
  ASSERT_NE(recv, nullptr);
  recv->SetKeyboardOn(false, false);
  dlg = std::make_unique<CVarnoxDlg>(0);
  dlg->OnInitDialog();
  // The receiver's keyboard is off: an offline entry, named after the receiver.
  ASSERT_TRUE(StartPageShown());
  // An offline receiver is not in the device list, yet it takes a button on the start page.
  EXPECT_TRUE(OnlinePids().empty());
  ASSERT_EQ(dlg->m_pWelcomDlg->m_nShown, 1);
  EXPECT_EQ(dlg->m_pWelcomDlg->m_btnDev[0].GetText(), tc_msg26);
  dlg->m_pWelcomDlg->OnDeviceButton(0);
  EXPECT_TRUE(HasBox(tc_msg23));
  EXPECT_TRUE(StartPageShown());

  // Switched on: picking the entry brings the keyboard in.
  recv->SetKeyboardOn(true, false);
  // Cleared so that the message of the failed pick above cannot hide or stand in for a later one.
  boxes.clear();
  dlg->m_pWelcomDlg->OnDeviceButton(0);
  EXPECT_TRUE(boxes.empty());
  // This pick only turns the offline entry into a listed keyboard.
  EXPECT_EQ(OnlinePids(), std::vector<int>{0x5005});
  EXPECT_EQ(dlg->m_pWelcomDlg->m_btnDev[0].GetText(), u"VX104 Air (2.4G)");

  // Listed but asleep: the workspace does not open.
  recv->SetKeyboardOn(false, false);
  dlg->m_pWelcomDlg->OnDeviceButton(0);
  // No box was recorded since the last clearing, so this message comes from the pick just made.
  EXPECT_TRUE(HasBox(tc_msg23));
  EXPECT_FALSE(WorkspaceShown());

  recv->SetKeyboardOn(true, false);
  boxes.clear();
  dlg->m_pWelcomDlg->OnDeviceButton(0);
  EXPECT_TRUE(WorkspaceShown());
  EXPECT_EQ(CurrentPid(), 0x5005);
  EXPECT_EQ(gVar.nCurPID, 0x5005);
}

// ---- start page entries --------------------------------------------------------------------------------

class FakeKb : public testcommon::FakeKb {
 public:
  // The bt flag has an effect only together with wireless; a cable keyboard ignores it.
  FakeKb(int pid, bool wireless, bool bt) : testcommon::FakeKb(0x1209, pid, 1) {
    // The parameter hides the member of the same name, hence the explicit this.
    this->wireless = wireless ? 1 : 0;
    if (wireless) BehindReceiver(bt);
  }
};

using StartPage = MainFixture;

// Checks the button texts directly through BuildWelcomeEntries, with no window. Online keyboards
// come first, then the offline receivers.
TEST_F(StartPage, EntryTexts) {
  LoadConfig();
  InitDevLists();
  struct Kb {
    int pid;
    bool wireless, bt;
  };
  struct Case {
    const char* name;
    bool usbSuffix;
    std::vector<Kb> online;
    std::vector<bool> offlineBT;
    std::vector<std::u16string> texts;
  } cases[] = {
      {"cable with suffix", true, {{0x5002, false, false}}, {}, {u"VX87 Side (USB)"}},
      {"cable without suffix", false, {{0x5002, false, false}}, {}, {u"VX87 Side"}},
      {"2.4 GHz receiver", true, {{0x5005, true, false}}, {}, {u"VX104 Air (2.4G)"}},
      {"Bluetooth receiver", true, {{0x5006, true, true}}, {}, {u"VX104 BT (BT)"}},
      {"product id without a name", true, {{0x5999, false, false}}, {}, {u" (USB)"}},
      {"one offline receiver", true, {}, {false}, {U("*26")}},
      {"offline receivers numbered per kind",
       true,
       {{0x5002, false, false}},
       {false, true, false},
       {u"VX87 Side (USB)", U("*26 1"), U("*27 1"), U("*26 2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gVar.bShowUSBSuffix = c.usbSuffix;
    // The list owns the keyboard, so nothing here deletes it; RemoveAll at the end of the row
    // empties the list.
    for (const Kb& k : c.online) AddDevToList(new FakeKb(k.pid, k.wireless, k.bt));
    for (bool bt : c.offlineBT) AddOfflineDongle(bt, u"sim/receiver");
    std::vector<std::u16string> want;
    for (std::u16string t : c.texts) {
      // Keeps what follows the three placeholder characters: "*26 2" becomes tc_msg26 followed by
      // " 2". The language texts are known only after LoadConfig, so the table cannot hold them.
      if (t.rfind(u"*26", 0) == 0) t = tc_msg26 + t.substr(3);
      if (t.rfind(u"*27", 0) == 0) t = tc_msg27 + t.substr(3);
      want.push_back(t);
    }
    std::vector<std::u16string> got;
    for (const WelcomeEntry& e : BuildWelcomeEntries()) got.push_back(e.text);
    EXPECT_EQ(got, want);
    // Both lists are global and would otherwise add this row's entries to the next one.
    g_lstDev.RemoveAll();
    g_lstOffline.RemoveAll();
  }
}

// Twelve keyboards are counted but only ten get an entry, and the layout is then that of ten
// buttons.
TEST_F(StartPage, AtMostTenButtonsLaidOutAsForTen) {
  LoadConfig();
  InitDevLists();
  for (int i = 0; i < 12; ++i) AddDevToList(new FakeKb(0x5002, false, false));
  EXPECT_EQ(CountWelcomeEntries(), 12);
  EXPECT_EQ(BuildWelcomeEntries().size(), 10u);
  QWidget parent;
  CWelcomDlg page(&parent, nullptr);
  page.OnInitDialog();
  page.ListDevices();
  EXPECT_EQ(page.m_nShown, 10);
  for (int i = 0; i < kWelcomeButtons; ++i) {
    // The x of 575 centres 350 in a width of 1500. Each button takes a step of 68, so ten take 680
    // and start at (900 - 680) / 2 = 110.
    EXPECT_EQ(page.m_btnDev[size_t(i)].geometry(), QRect(575, 110 + 68 * i, 350, 38)) << i;
    // The page itself is never shown, so visibility is asked relative to it; isVisible would be
    // false for every button.
    EXPECT_TRUE(page.m_btnDev[size_t(i)].isVisibleTo(&page));
  }
  EXPECT_FALSE(page.m_btnSettings.isVisibleTo(&page));
  g_lstDev.RemoveAll();
  page.ListDevices();
  EXPECT_EQ(page.m_nShown, 0);
  // The same rule for a single button: (900 - 68) / 2 = 416.
  EXPECT_EQ(WelcomeButtonRect(0, 1, 1500, 900), QRect(575, 416, 350, 38));
}

// Renders parts of the page alone and compares them with a picture of the whole, which catches
// drawing that depends on the full area being repainted or that spills over its edge.
TEST_F(StartPage, PartialRepaintMatchesTheWholePage) {
  LoadConfig();
  InitDevLists();
  AddDevToList(new FakeKb(0x5002, false, false));
  QWidget parent;
  CWelcomDlg page(&parent, nullptr);
  page.OnInitDialog();
  page.ListDevices();
  const QImage whole = page.grab().toImage();
  // Areas of the title bar, the logo, the message over the buttons, the bottom line and the frame.
  for (const QRect& part : {QRect(0, 0, 200, 60), QRect(600, 360, 300, 60), QRect(100, 860, 1300, 40),
                            QRect(1490, 400, 10, 100)}) {
    SCOPED_TRACE(part.x());
    QImage img(page.size(), QImage::Format_ARGB32_Premultiplied);
    // Magenta marks the pixels that the partial rendering has not touched.
    img.fill(Qt::magenta);
    // The target offset equals the corner of the part, so the part lands at its own page position
    // and can be cut out with the same rectangle.
    page.render(&img, part.topLeft(), QRegion(part), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    EXPECT_EQ(img.copy(part), whole.copy(part).convertToFormat(img.format()));
    // Looks at the pixel just right of the part, or just left of it when the part touches the
    // right edge: for the part at x = 1490 that is x = 1489.
    EXPECT_EQ(img.pixel(part.right() + 1 < img.width() ? part.right() + 1 : part.left() - 1, part.top()),
              QColor(Qt::magenta).rgba());  // nothing outside the area
  }
  g_lstDev.RemoveAll();
}

}  // namespace
}  // namespace mwtest

namespace mwtest {
namespace {

// Opens the workspace through the settings button, where the key tab is hidden, goes back, and
// then chooses a keyboard in one of two ways. Both ways must bring the tabs back.
TEST_F(StartPage, TabsHiddenForTheSettingsVisitComeBackWithAKeyboard) {
  CVarnoxDlg& w = Start("5002,5004");
  CSettingDlg* ws = w.m_pSettingDlg;
  ASSERT_NE(ws, nullptr);
  struct Case {
    const char* name;
    std::function<void()> choose;
  } cases[] = {
      {"the keyboard's button", [&] { w.m_pWelcomDlg->OnDeviceButton(0); }},
      {"a pick from a menu", [&] {
         DEVCELL* cell;
         {
           std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
           // Takes the second listed keyboard, so the two rows choose different ones.
           cell = static_cast<DEVCELL*>(g_lstDev.m_pHead->pNext->pData);
         }
         // The lock is already released here; only the pointer to the cell travels with the
         // message.
         plat::SendMessage(w.m_pWelcomDlg->GetSafeHwnd(), plat::WM_MENU_PICK, plat::WPARAM(cell), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.ShowPage(0);
    w.m_pWelcomDlg->m_btnSettings.NotifyClicked();
    ASSERT_TRUE(WorkspaceShown());
    EXPECT_FALSE(ws->m_btnKey.isVisibleTo(ws));
    w.ShowPage(0);
    c.choose();
    EXPECT_TRUE(WorkspaceShown());
    EXPECT_TRUE(ws->m_btnKey.isVisibleTo(ws));
    EXPECT_TRUE(ws->m_btnMacro.isVisibleTo(ws));
    // Each row picks another keyboard, so the id is compared with the current cell and not with a
    // fixed number.
    EXPECT_EQ(gVar.nCurPID, CurrentPid());
  }
}

}  // namespace
}  // namespace mwtest

namespace mwtest {
namespace {

// Read by FakeTray at every call, so a row can change the answer without installing the function
// again.
bool g_bTray = false;
bool FakeTray() { return g_bTray; }

using CloseRule = MainFixture;

// The close buttons and the window manager's close hide the window while a tray holds the program and
// quit without one (nothing else could bring a hidden window back).
TEST_F(CloseRule, HidesWithATrayAndQuitsWithout) {
  // Replaces the tray query for the whole test, so the result does not depend on the desktop it
  // runs on.
  plat::SetTrayAvailableFn(FakeTray);
  struct Case {
    const char* name;
    bool tray;
    bool byWindowManager;
  } cases[] = {{"close button, tray", true, false},
               {"close button, no tray", false, false},
               {"window manager, tray", true, true},
               {"window manager, no tray", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_bTray = c.tray;
    CVarnoxDlg& w = Start("5002");
    w.show();
    if (c.byWindowManager)
      w.close();
    else
      w.HideMain();
    // Gives the close time to take effect before the state is read.
    Pump(50);
    EXPECT_EQ(w.IsClosed(), !c.tray);  // without a tray the program ends (its loop sees WM_CLOSE)
    if (c.tray) {
      EXPECT_FALSE(w.isVisible());
    }
    if (c.tray) {
      // The tray brings it back.
      plat::SendMessage(w.GetSafeHwnd(), plat::WM_TRAY_NOTIFY, 0, kTrayDblClk);
      EXPECT_TRUE(w.isVisible());
    }
    // Each row needs a new window, since two of the four rows end theirs.
    dlg.reset();
    sim::StopSimulation();
  }
  // A hidden start ("-s") without a tray shows the window at once.
  g_bTray = false;
  LoadConfig();
  sim::StartSimulation("5002");
  // Start passes 0 here; the hidden start needs 1, so the window is built by hand.
  dlg = std::make_unique<CVarnoxDlg>(1);
  dlg->OnInitDialog();
  EXPECT_TRUE(dlg->isVisible());
  // Takes the fake out again, so that later tests do not get its answer.
  plat::SetTrayAvailableFn(nullptr);
}

}  // namespace
}  // namespace mwtest
