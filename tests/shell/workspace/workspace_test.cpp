// The device workspace: tab bar from the description flags, tab fallbacks, global.dct, battery and badges,
// the switch between keyboards (stores saved to the product id they belong to, lighting restored on the
// keyboard that showed the live effect) and the page registry.
#include <QPainter>
#include <chrono>
#include <cstring>

#include "fixture.h"
#include "tests/common/seam.h"

namespace wstest {
namespace {

// y of each tab button in the order start, key, macro, light, side LED, custom, screen; -1 = hidden.
struct LayoutCase {
  int pid;
  int y[7];
  bool pages[8];  // Page(t) exists, index = tab
};

const LayoutCase kExampleLayouts[] = {
    {0x5001, {79, 154, 229, 304, -1, 379, -1}, {false, true, true, true, true, true, false, false}},
    {0x5002, {79, 154, 229, 304, 379, 454, -1}, {false, true, true, true, true, true, false, true}},
    {0x5003, {79, 154, 229, 304, -1, 379, 454}, {false, true, true, true, true, true, true, false}},
    {0x5004, {79, 154, 229, 304, -1, 379, -1}, {false, true, true, true, true, true, false, false}},
    {0x5005, {79, 154, 229, 304, -1, 379, -1}, {false, true, true, true, true, true, false, false}},
    {0x5006, {79, 154, 229, 304, -1, 379, -1}, {false, true, true, true, true, true, false, false}},
};

class WorkspaceLayout : public WorkspaceFixture, public ::testing::WithParamInterface<LayoutCase> {};

std::vector<CPngBtn*> TabOrder(CSettingDlg& w) {
  return {&w.m_btnStart, &w.m_btnKey, &w.m_btnMacro, &w.m_btnLight, &w.m_btnSideLed, &w.m_btnCustom, &w.m_btnScreen};
}

void ExpectLayout(CSettingDlg& w, const int (&y)[7], const char* what) {
  const auto order = TabOrder(w);
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(testing::Message() << what << " button " << i);
    ASSERT_TRUE(order[i]->IsCreated());
    if (y[i] < 0) {
      EXPECT_TRUE(order[i]->isHidden());
    } else {
      EXPECT_FALSE(order[i]->isHidden());
      EXPECT_EQ(order[i]->geometry(), QRect(20, y[i], 36, 36));
    }
  }
  EXPECT_FALSE(w.m_btnCfg.isHidden());
  EXPECT_EQ(w.m_btnCfg.geometry().topLeft(), QPoint(20, 806));
}

TEST_P(WorkspaceLayout, TabBarAndPagesFollowTheDescription) {
  const LayoutCase& c = GetParam();
  Plug(c.pid, 1);
  MakeWorkspace();
  EXPECT_EQ(gVar.nCurPID, c.pid);
  EXPECT_EQ(ws->StorePid(), c.pid);
  ExpectLayout(*ws, c.y, "example");
  for (int t = kFirstTab; t <= kLastTab; ++t) EXPECT_EQ(ws->Page(t) != nullptr, c.pages[t]) << "tab " << t;
  // Missing pages fall back to the key tab.
  for (int t : {kPageLight, kPageCustom, kPageScreen, kPageSideLed}) {
    ws->ShowTab(t);
    EXPECT_EQ(ws->m_nCurTab, c.pages[t] ? t : kPageKey) << "tab " << t;
    EXPECT_FALSE(ws->Page(ws->m_nCurTab)->Widget()->isHidden());
    EXPECT_EQ(g_GlobalDct.nTab, ws->m_nCurTab);
  }
}

INSTANTIATE_TEST_SUITE_P(ExampleModels, WorkspaceLayout, ::testing::ValuesIn(kExampleLayouts),
                         [](const auto& info) { return "PID" + std::to_string(info.param.pid); });

TEST_F(WorkspaceFixture, TabBarOfDescriptionsWithoutLighting) {
  struct Case {
    int pid;
    const char* body;
    int y[7];
  } cases[] = {
      {0x5101, "ShowLED=0\nShowRealTime=0\nShowSideLED=0\nShowScreen=0\n", {79, 154, 229, -1, -1, -1, -1}},
      {0x5102, "ShowLED=0\nShowRealTime=1\nShowSideLED=1\nShowScreen=0\n", {79, 154, 229, -1, 304, 379, -1}},
  };
  for (const Case& c : cases) WriteDescription(c.pid, c.body);
  MakeWorkspace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    ws->OnNewDevice(c.pid);
    ExpectLayout(*ws, c.y, "fixture");
  }
  // The first one has only the fixed pages.
  ws->OnNewDevice(0x5101);
  for (int t : {kPageLight, kPageCustom, kPageScreen, kPageSideLed}) {
    ws->ShowTab(t);
    EXPECT_EQ(ws->m_nCurTab, kPageKey);
  }
}

TEST_F(WorkspaceFixture, PagesComeFromTheRegistryElsePlaceholders) {
  int made = 0;
  struct LedPage : CPage {
    explicit LedPage(QWidget* parent) : w(new QWidget(parent)) {}
    ~LedPage() override { delete w; }
    QWidget* Widget() override { return w; }
    void RefreshFromProfile() override { ++refreshes; }
    QWidget* w;
    int refreshes = 0;
  };
  RegisterPageFactory(kPageLight, [&made](QWidget* parent, CPageHost*, const QRect&) {
    ++made;
    return std::make_unique<LedPage>(parent);
  });
  Plug(0x5004, 3);
  MakeWorkspace();
  auto* led = dynamic_cast<LedPage*>(ws->Page(kPageLight));
  EXPECT_EQ(made, 1);
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->refreshes, 1);
  EXPECT_EQ(led->Widget()->geometry(), PageRect());
  EXPECT_NE(dynamic_cast<CPlaceholderPage*>(ws->Page(kPageKey)), nullptr);
  EXPECT_NE(dynamic_cast<CPlaceholderPage*>(ws->Page(kPageMacro)), nullptr);
  // A keyboard of another product id gets new keyboard pages; the macro page stays.
  CPage* macro = ws->Page(kPageMacro);
  ws->OnNewDevice(0x5001);
  EXPECT_EQ(ws->Page(kPageMacro), macro);
  EXPECT_EQ(made, 2);
}

TEST_F(WorkspaceFixture, SameKeyboardOrForeignKeyboardChangesNothing) {
  Plug(0x5004, 3);
  MakeWorkspace();
  ASSERT_EQ(host.nLoads, 1);
  CPage* key = ws->Page(kPageKey);
  for (int pid : {0x5004, 0x6461, 0}) {
    ws->OnNewDevice(pid);
    EXPECT_EQ(host.nLoads, 1) << pid;
    EXPECT_EQ(ws->Page(kPageKey), key) << pid;
    EXPECT_EQ(gVar.nCurPID, 0x5004);
  }
}

TEST_F(WorkspaceFixture, TabChangeRefusedWhileTheMacroPageRecords) {
  struct RecordingPage : CPage {
    explicit RecordingPage(QWidget* parent) : w(new QWidget(parent)) {}
    ~RecordingPage() override { delete w; }
    QWidget* Widget() override { return w; }
    bool IsRecording() const override { return recording; }
    QWidget* w;
    bool recording = false;
  };
  RegisterPageFactory(kPageMacro,
                      [](QWidget* parent, CPageHost*, const QRect&) { return std::make_unique<RecordingPage>(parent); });
  Plug(0x5004, 3);
  MakeWorkspace();
  ws->ShowTab(kPageMacro);
  static_cast<RecordingPage*>(ws->Page(kPageMacro))->recording = true;
  boxes.clear();
  ws->ShowTab(kPageCfg);
  EXPECT_EQ(ws->m_nCurTab, kPageMacro);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], tc_macro_msg17);
  EXPECT_TRUE(ws->m_btnMacro.GetCheck());
  EXPECT_FALSE(ws->m_btnCfg.GetCheck());
}

TEST_F(WorkspaceFixture, RememberedTabOfAMissingPageFallsBackAndIsStored) {
  ASSERT_TRUE(gVar.bRememberPage);
  g_GlobalDct.nTab = kPageScreen;
  Plug(0x5004, 3);
  MakeWorkspace();
  EXPECT_EQ(ws->m_nCurTab, kPageKey);
  EXPECT_EQ(g_GlobalDct.nTab, kPageKey);
}

// ---- global.dct ----

TEST_F(WorkspaceFixture, GlobalDctRoundTripAndBadFiles) {
  const fs::path file = dataDir / "global.dct";
  g_GlobalDct = {};
  g_GlobalDct.nTab = 4;
  WriteGlobalDct();
  ASSERT_EQ(fs::file_size(file), 404u);
  g_GlobalDct.nTab = 2;
  ReadGlobalDct();
  EXPECT_EQ(g_GlobalDct.nTab, 4);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // empty: no file
    int tab;
  } cases[] = {
      {"missing file", {}, 1},
      {"tab 7", {7, 0, 0, 0}, 7},
      {"tab 0", {0, 0, 0, 0}, 1},
      {"tab 8", {8, 0, 0, 0}, 1},
      {"negative tab", {0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {"huge tab", {0xFF, 0xFF, 0xFF, 0x7F}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (!c.bytes.empty()) {
      std::vector<uint8_t> all(404, 0);
      std::memcpy(all.data(), c.bytes.data(), c.bytes.size());
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), 404);
    }
    g_GlobalDct.nTab = 3;
    ReadGlobalDct();
    EXPECT_EQ(g_GlobalDct.nTab, c.tab);
  }

  // A short file leaves the rest of the record as it was.
  g_GlobalDct = {};
  g_GlobalDct.nTab = 3;
  g_GlobalDct.reserved[10] = 0x5A;
  std::ofstream(file, std::ios::binary | std::ios::trunc).write("\x02\x00\x00\x00\x11", 5);
  ReadGlobalDct();
  EXPECT_EQ(g_GlobalDct.nTab, 2);
  EXPECT_EQ(g_GlobalDct.reserved[0], 0x11);
  EXPECT_EQ(g_GlobalDct.reserved[10], 0x5A);
  // An empty one all of it.
  std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
  ASSERT_EQ(fs::file_size(file), 0u);
  ReadGlobalDct();
  EXPECT_EQ(g_GlobalDct.nTab, 2);
  EXPECT_EQ(g_GlobalDct.reserved[0], 0x11);

  // Without "RememberPage" nothing is read or written.
  gVar.bRememberPage = 0;
  fs::remove(file);
  WriteGlobalDct();
  EXPECT_FALSE(fs::exists(file));
  g_GlobalDct.nTab = 5;
  ReadGlobalDct();
  EXPECT_EQ(g_GlobalDct.nTab, 5);
}

// ---- battery and badges ----

QImage Render(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32);
  img.fill(Qt::black);
  w.render(&img);
  return img;
}

// Share of the battery's inner row painted in the fill colour of "power_full.png".
double FilledShare(CSettingDlg& w) {
  const QImage img = Render(w);
  const QRect& rc = w.m_rcPower;
  const QColor fill = w.m_pPowerFull->pixelColor(w.m_pPowerFull->width() / 2, w.m_pPowerFull->height() / 2);
  int filled = 0;
  const int y = rc.top() + rc.height() / 2;
  for (int x = rc.left(); x <= rc.right(); ++x)
    if (img.pixelColor(x, y) == fill) ++filled;
  return double(filled) / rc.width();
}

TEST_F(WorkspaceFixture, BatteryFromDeviceEvents) {
  Plug(0x5005, 1);
  MakeWorkspace();
  ASSERT_TRUE(gVar.bShowPower);
  ASSERT_TRUE(ws->m_pPowerEmpty && ws->m_pPowerFull && ws->m_pPowerCharging);
  ws->resize(1500, 900);
  {
    // Before the first report the battery shows no reading at all (not an empty 0 %).
    const QImage img = Render(*ws);
    gVar.bShowPower = 0;
    const QImage without = Render(*ws);
    gVar.bShowPower = 1;
    const QRect area = ws->m_rcPower.adjusted(-50, 0, 50, 30);
    EXPECT_EQ(img.copy(area), without.copy(area));
  }
  struct Case {
    uint8_t level, state;
    uint8_t stored;
    double lo, hi;  // expected filled share of the row
  } cases[] = {
      {0, 0, 0, 0.0, 0.05},   {37, 0, 37, 0.25, 0.37}, {100, 0, 100, 0.7, 1.0},
      {200, 0, 100, 0.7, 1.0},  // clamped: never wider than the picture
      {255, 0x0F, 100, 0.7, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.level));
    ws->SetPower(c.level, c.state);
    EXPECT_EQ(ws->m_nPower, c.stored);
    const double share = FilledShare(*ws);
    EXPECT_GE(share, c.lo);
    EXPECT_LE(share, c.hi);
  }
  // Charging shows the charging picture, whatever the level.
  ws->SetPower(10, 0x12);
  EXPECT_LT(FilledShare(*ws), 0.05);  // no yellow fill while charging
}

TEST_F(WorkspaceFixture, ReadPowerAsksWiredKeyboardsOnly) {
  struct Case {
    int pid;
    bool wireless;
    int reads;
  } cases[] = {{0x5005, false, 1}, {0x5006, true, 0}, {0x5004, false, 0} /* no battery shown */};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    FakeDev* dev = Plug(c.pid, 1, true, c.wireless);
    MakeWorkspace();
    EXPECT_EQ(dev->calls->passwordReads.load(), c.reads);
    ws.reset();
    Unplug(dev);
  }
}

TEST_F(WorkspaceFixture, UpdateBadges) {
  Plug(0x5004, 3);
  MakeWorkspace();
  ASSERT_TRUE(ws->m_pBadge1 && ws->m_pBadge2);
  CCfgDlg* cfg = CfgPage();
  ws->ShowUpdateBadges(1);
  EXPECT_EQ(cfg->m_btnDrvUpdate.m_pIcon, ws->m_pBadge1.get());
  EXPECT_EQ(cfg->m_btnDrvUpdate.m_ptIcon, QPoint(215, 8));
  EXPECT_EQ(host.welcomeIcon, ws->m_pBadge1.get());
  EXPECT_EQ(ws->m_btnCfg.m_pIcon, ws->m_pBadge1.get());
  EXPECT_EQ(ws->m_btnCfg.m_ptIcon, QPoint(18, 1));
  ws->ShowUpdateBadges(2);
  EXPECT_EQ(cfg->m_btnFwUpdate.m_pIcon, ws->m_pBadge1.get());
  EXPECT_EQ(ws->m_btnCfg.m_pIcon, ws->m_pBadge2.get());
  EXPECT_EQ(host.welcomeIcon, ws->m_pBadge1.get());
}

// ---- switching keyboards ----

TEST_F(WorkspaceFixture, UnpluggedKeyboardKeepsItsEdits) {
  FakeDev* a = Plug(0x5004, 3);
  MakeWorkspace();
  ASSERT_NE(g_pCurProfile, nullptr);
  std::memcpy(g_pCurProfile->szName, u"Edited", 14);
  const uint32_t id = g_pCurProfile->dwID;
  Unplug(a);
  EXPECT_EQ(gVar.nCurPID, 0);
  EXPECT_EQ(ws->StorePid(), 0x5004);
  EXPECT_EQ(PageStorePid(), 0x5004);
  Plug(0x5005, 1);
  ws->OnNewDevice(0x5005);
  // The edit went to the store of the keyboard it was made on.
  ASSERT_EQ(LoadProfiles(0x5004), 3);
  bool found = false;
  for (LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext) {
    const auto* p = static_cast<const PROFILE*>(n->pData);
    if (p->dwID == id) found = std::u16string(p->szName) == u"Edited";
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(LoadCurProfileId(0x5004), id);
  EXPECT_FALSE(fs::exists(dataDir / "0000" / "pro.dct"));
}

TEST_F(WorkspaceFixture, LiveLightingRestoredOnTheKeyboardThatShowedIt) {
  ASSERT_TRUE(gVar.bApplyNow);
  StartApplyThread(0);
  FakeDev* a = Plug(0x5004, 3);
  MakeWorkspace();
  ASSERT_NE(g_pCurProfile, nullptr);
  g_pCurProfile->bRealTime = 1;
  // The old keyboard answers slowly: the switch does not wait for it.
  plat::Event slow(true, false);
  a->gate = &slow;
  // The start page makes the chosen keyboard current before the workspace switches.
  FakeDev* b = Plug(0x5005, 1);
  ws->OnNewDevice(0x5005);
  EXPECT_TRUE(a->calls->Applied().empty());
  slow.Set();
  for (int i = 0; i < 1000 && a->calls->Applied().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(a->calls->Applied(), std::vector<int>{APPLY_LED | APPLY_KEYCOLOR});
  // Written by the apply worker, with the stored lighting rather than the live effect.
  ASSERT_EQ(a->calls->applyThreads.size(), 1u);
  EXPECT_NE(a->calls->applyThreads[0], std::this_thread::get_id());
  EXPECT_EQ(a->calls->appliedRealTime, std::vector<int>{0});
  EXPECT_TRUE(b->calls->Applied().empty());
  // The old profile was written with its live flag as it was.
  LoadProfiles(0x5004);
  ASSERT_NE(g_lstProfile.m_pHead, nullptr);
}

TEST_F(WorkspaceFixture, ShowNoDeviceThenTheSameKeyboardBringsTheTabsBack) {
  Plug(0x5002, 1);
  MakeWorkspace();
  ws->ShowTab(kPageLight);
  ws->ShowNoDevice();
  for (CPngBtn* b : {&ws->m_btnKey, &ws->m_btnMacro, &ws->m_btnLight, &ws->m_btnCustom, &ws->m_btnCfg})
    EXPECT_TRUE(b->isHidden());
  EXPECT_FALSE(ws->m_btnStart.isHidden());
  EXPECT_FALSE(CfgPage()->isHidden());
  EXPECT_TRUE(ws->Page(kPageLight)->Widget()->isHidden());
  EXPECT_TRUE(CfgPage()->m_btnReset.isHidden());
  // The header names the settings page shown; the side-LED tab would lead to an empty page and goes too.
  EXPECT_EQ(ws->m_nCurTab, kPageCfg);
  EXPECT_TRUE(ws->m_btnSideLed.isHidden());

  ws->OnNewDevice(0x5002);
  ExpectLayout(*ws, {79, 154, 229, 304, 379, 454, -1}, "back");
  EXPECT_FALSE(CfgPage()->m_btnReset.isHidden());
  EXPECT_FALSE(CfgPage()->m_chkStartup.isHidden());
  EXPECT_FALSE(ws->Page(kPageLight)->Widget()->isHidden());
  EXPECT_TRUE(CfgPage()->isHidden());
  EXPECT_EQ(ws->m_nCurTab, kPageLight);
}

TEST_F(WorkspaceFixture, LightAndCustomTabsSwitchTheMusicSender) {
  static int musicOff = -1;
  WorkspaceHooks hooks = CurrentWorkspaceHooks();
  hooks.pfnSetMusicOff = [](int v) { musicOff = v; };
  testutil::ScopedSeam seam(&SetWorkspaceHooks, hooks);
  Plug(0x5004, 3);
  MakeWorkspace();
  PROFILE* p = g_pCurProfile;
  ASSERT_NE(p, nullptr);
  auto click = [&](CPngBtn& b) { plat::SendMessage(ws->GetSafeHwnd(), plat::WM_COMMAND, 0, plat::LPARAM(b.GetSafeHwnd())); };

  click(ws->m_btnCustom);
  EXPECT_EQ(musicOff, 1);
  EXPECT_EQ(p->bRealTime, 1);
  EXPECT_EQ(ws->m_nCurTab, kPageCustom);

  p->nLedIndex = kMusicLedIndex;
  click(ws->m_btnLight);
  EXPECT_EQ(musicOff, 0);
  EXPECT_EQ(p->bRealTime, 0);
  EXPECT_EQ(ws->m_nCurTab, kPageLight);

  musicOff = -1;
  p->nLedIndex = gVar.nGaoshouIndex;
  p->nCurGroup = 3;
  click(ws->m_btnLight);
  EXPECT_EQ(musicOff, -1);
  EXPECT_EQ(p->dwGroupMask, 1u << 3);

  click(ws->m_btnStart);
  EXPECT_EQ(host.pages, std::vector<int>{0});
  click(ws->m_btnMin);
  click(ws->m_btnExit);
  EXPECT_EQ(host.nMinimize, 1);
  EXPECT_EQ(host.nHide, 1);
}

TEST_F(WorkspaceFixture, ClockSentToWiredKeyboardWhenTheDescriptionAsks) {
  FakeDev* dev = Plug(0x5003, 2);
  MakeWorkspace();
  ASSERT_TRUE(gVar.nSendTimeOnOpenKB);
  ASSERT_FALSE(dev->calls->ScreenParams().empty());
  EXPECT_EQ(dev->calls->ScreenParams()[0].size(), 14u);
  // The description also asks for system parameters: one thread for the keyboard.
  EXPECT_TRUE(HasSysParamThread(dev));
}

TEST_F(WorkspaceFixture, UpdaterThatCannotStartIsReportedAndTheProgramGoesOn) {
  // The description asks for a firmware update up to version 0x0200; the keyboard has 0x0105 and no
  // updater ships in its folder.
  const fs::path ini = appDir / "Dev" / "5002" / "KB.ini";
  std::string text;
  {
    std::ifstream in(ini);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t opt = text.find("[OPT]\n");
  ASSERT_NE(opt, std::string::npos);
  text.insert(opt + 6, "VerNeedToUpdate=512\n");
  std::ofstream(ini, std::ios::trunc) << text;
  FakeDev* dev = Plug(0x5002, 1);
  dev->m_nVer = 0x0105;
  answer = plat::IDOK;  // yes to the update offer
  MakeWorkspace();
  ASSERT_EQ(gVar.nVerNeedToUpdate, 512);
  EXPECT_EQ(boxes.size(), 1u);  // the offer
  EXPECT_EQ(systemBoxes, 1);    // "Run failed: ..."
  EXPECT_EQ(host.nExit, 0);
}

}  // namespace
}  // namespace wstest
