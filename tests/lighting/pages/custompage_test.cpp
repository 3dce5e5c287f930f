// The custom effect page over simulated keyboards: the effect list and its files, key selection, unit
// types and colours, and the live effect end to end (the units' levels, frame by frame, as the keyboard's
// firmware decoded them), with the player and writer stopped on hide, unplug, switch and exit.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "controls/msgdlg.h"
#include "device/hiddev.h"
#include "lighting/colorpanel.h"
#include "lighting/customdlg.h"
#include "lighting/effectunit.h"
#include "lighting/kbview.h"
#include "tests/common/pause_recorder.h"
#include "tests/lighting/pages/fixture.h"

namespace pagetest {
namespace {

class CustomPage : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    pauseClock = std::make_unique<testutil::PauseRecorder>();
  }
  void TearDown() override {
    page.reset();
    g_lstEffect.RemoveAll();
    g_pCurEffect = nullptr;
    pauseClock.reset();
    PageFixture::TearDown();
  }
  void MakePage() { page = std::make_unique<CCustomDlg>(nullptr, nullptr, QRect(81, 64, 1417, 835), nullptr); }
  void SetInput(const std::u16string& text) {
    SetMsgDlgHandler([this, text](CMsgDlg& box) {
      boxes.push_back(box.m_strText);
      box.m_strResult = text;
      return int(plat::IDOK);
    });
  }
  std::vector<std::u16string> ListNames() const {
    std::vector<std::u16string> out;
    for (HTREEITEM h = page->m_treeEffect.GetRootItem(); h; h = page->m_treeEffect.GetNextSiblingItem(h))
      out.push_back(page->m_treeEffect.GetItemText(h));
    return out;
  }
  void ChooseUnit(int entry) {
    ASSERT_TRUE(page->m_treeUnit.SelectByData(uint32_t(entry)));
    page->OnMessage(plat::WM_TREE_CLICK, plat::WPARAM(kUnitListId), 0);
  }
  // The writer's frames as the keyboard decoded them.
  std::vector<std::vector<uint8_t>> Frames(const std::string& token) {
    if (sim::Sim3632* s = sims.S3632(token)) return s->RealFrames();
    if (sim::SimT8Kb* s = sims.T8(token)) return s->RealFrames();
    if (sim::SimZyKb* s = sims.Zy(token)) return s->MusicFrames();
    return {};
  }
  void GoLive() {
    g_pCurProfile->bRealTime = 1;
    SetMusicOff(1);
    // The test steps the timer player itself: the page's own timer is not started.
    page->Player().Start(page->m_pView, 0, page->GetSafeHwnd());
    ASSERT_TRUE(disc::WaitFor([] { return g_bCustomRun.load() == 1; }, 5000));
  }

  std::unique_ptr<testutil::PauseRecorder> pauseClock;
  std::unique_ptr<CCustomDlg> page;
};

TEST_F(CustomPage, EffectListAddRenameDeleteAndDefaultName) {
  ASSERT_NE(Open("5002"), 0);
  MakePage();
  ASSERT_EQ(g_lstEffect.m_nCount, 1);
  EXPECT_EQ(ListNames(), std::vector<std::u16string>{tc_msg17});
  CUSTOMEFFECT* first = g_pCurEffect;
  ASSERT_NE(first, nullptr);

  page->OnDelete();  // one effect: nothing happens
  EXPECT_EQ(g_lstEffect.m_nCount, 1);

  SetInput(u"Mine");
  page->OnAdd();
  EXPECT_EQ(ListNames(), (std::vector<std::u16string>{tc_msg17, u"Mine"}));
  EXPECT_EQ(g_pCurEffect, first) << "a new effect does not become current";

  SetInput(u"A name longer than nineteen");
  page->OnRename();
  EXPECT_EQ(ListNames()[0], u"A name longer than ");
  EXPECT_EQ(first->bUserNamed, 1);
  SetInput(u"");
  page->OnRename();  // an empty name changes nothing
  EXPECT_EQ(ListNames()[0], u"A name longer than ");

  page->OnDelete();  // the current one goes, the first left becomes current
  ASSERT_NE(g_pCurEffect, nullptr);
  EXPECT_EQ(ListNames(), std::vector<std::u16string>{u"Mine"});
  EXPECT_EQ(page->m_treeEffect.GetSelData(), int64_t(g_pCurEffect->dwID));
}

TEST_F(CustomPage, ExportImportRoundTripAndRefusals) {
  ASSERT_NE(Open("5002"), 0);
  MakePage();
  CUSTOMEFFECT* e = g_pCurEffect;
  e->nKeyUnit[3] = kUnitBreath;
  e->clrKey[3] = 0x123456;
  e->dwTypeMask = 1u << (kUnitBreath - 1);
  const fs::path file = fs::path(tmp.path().toStdString()) / "glow.dse";
  page->ExportFile(file);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), sizeof(CUSTOMEFFECT));
  EXPECT_EQ(std::memcmp(bytes.data(), e, sizeof *e), 0) << "export writes the record unchanged";

  page->ImportFile(file);
  ASSERT_EQ(g_lstEffect.m_nCount, 2);
  auto* got = static_cast<CUSTOMEFFECT*>(g_lstEffect.m_pTail->pData);
  EXPECT_NE(got->dwID, e->dwID) << "an imported effect gets a new id";
  EXPECT_EQ(ListNames().back(), u"glow");
  EXPECT_EQ(got->clrKey[3], 0x123456u);
  EXPECT_EQ(g_pCurEffect, e) << "an imported effect does not become current";
  EXPECT_TRUE(boxes.empty());

  // Bad files are refused whole, with a message.
  struct Bad {
    const char* name;
    std::function<void(std::vector<char>&)> spoil;
  } bad[] = {
      {"short", [](std::vector<char>& b) { b.resize(1000); }},
      {"long", [](std::vector<char>& b) { b.push_back(0); }},
      {"magic", [](std::vector<char>& b) { b[0] = 0; }},
      {"unit type", [](std::vector<char>& b) { b[offsetof(CUSTOMEFFECT, nKeyUnit) + 8] = 42; }},
      {"level", [](std::vector<char>& b) { b[offsetof(CUSTOMEFFECT, UnitParam) + 4] = 9; }},
      {"name", [](std::vector<char>& b) { std::memset(b.data() + 8, 'x', 40); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    std::vector<char> spoilt = bytes;
    b.spoil(spoilt);
    const fs::path f = fs::path(tmp.path().toStdString()) / (std::string(b.name) + ".dse");
    std::ofstream(f, std::ios::binary).write(spoilt.data(), std::streamsize(spoilt.size()));
    boxes.clear();
    page->ImportFile(f);
    EXPECT_EQ(g_lstEffect.m_nCount, 2);
    EXPECT_EQ(ListNames().size(), 2u);
    EXPECT_EQ(boxes, std::vector<std::u16string>{tc_dse_refused});
  }
  boxes.clear();
  page->ExportFile(fs::path(tmp.path().toStdString()) / "no such folder" / "x.dse");
  EXPECT_EQ(boxes, std::vector<std::u16string>{tc_dse_write_failed});
}

TEST_F(CustomPage, KeyGroupsUnitTypesAndColours) {
  ASSERT_NE(Open("5002"), 0);
  MakePage();
  CUSTOMEFFECT* e = g_pCurEffect;
  const int keys = gVar.nUIKeyNum;
  ASSERT_GT(keys, 20);
  int w = -1, one = -1;
  for (int i = 0; i < keys; ++i) {
    if (page->m_pView->m_Keys[i].nCode == 'W') w = i;
    if (page->m_pView->m_Keys[i].nCode == '1') one = i;
  }
  ASSERT_GE(w, 0);
  ASSERT_GE(one, 0);

  page->OnGroupCheck(page->m_chkWasd);
  EXPECT_TRUE(page->IsKeySelected(w));
  EXPECT_FALSE(page->IsKeySelected(one));
  page->OnColorPicked(0x00FF00);
  ChooseUnit(kUnitBreath - 1);
  EXPECT_EQ(e->nKeyUnit[w], kUnitBreath);
  EXPECT_EQ(e->clrKey[w], 0x00FF00u);
  EXPECT_EQ(e->nKeyUnit[one], 0);
  EXPECT_EQ(e->dwTypeMask, 1u << (kUnitBreath - 1));
  EXPECT_EQ(g_pCurProfile->nCustomUnitItem, kUnitBreath - 1);
  EXPECT_FALSE(page->m_sldSpeed.isHidden());
  EXPECT_FALSE(page->m_pPanel->isHidden());

  // Steady hides the speed.
  ChooseUnit(kUnitSteady - 1);
  EXPECT_TRUE(page->m_sldSpeed.isHidden());
  EXPECT_EQ(e->dwTypeMask, 1u);

  // Random colours come from the six-colour table.
  page->OnRandomCheck();
  const COLORREF r = e->clrKey[w];
  EXPECT_NE(std::find(kRandomColours, kRandomColours + 6, r), kRandomColours + 6);
  page->OnColorPicked(0x0000FF);
  EXPECT_EQ(page->m_chkRandom.GetCheck(), 0);
  EXPECT_EQ(e->clrKey[w], 0x0000FFu);

  // All keys, then the last entry (no unit) makes them dark and hides speed, colours and random colour.
  page->OnGroupCheck(page->m_chkAll);
  EXPECT_TRUE(page->IsKeySelected(one));
  EXPECT_EQ(page->m_chkDigit.GetCheck(), 1);
  if (!tc_custom[kUnitListEntries].empty()) {
    ChooseUnit(kUnitListEntries - 1);
    EXPECT_EQ(e->nKeyUnit[one], 0);
    EXPECT_EQ(e->clrKey[w], 0u);
    EXPECT_EQ(e->dwTypeMask, 0u);
    EXPECT_TRUE(page->m_sldSpeed.isHidden());
    EXPECT_TRUE(page->m_pPanel->isHidden());
    EXPECT_TRUE(page->m_chkRandom.isHidden());
  }

  // The rubber band replaces the selection; keys past the effect key limit are never selected.
  gVar.nMaxEftKeyIndex = 10;
  page->OnGroupCheck(page->m_chkAll);  // off
  page->OnGroupCheck(page->m_chkAll);  // on, keys 0 to 9
  EXPECT_TRUE(page->IsKeySelected(9));
  EXPECT_FALSE(page->IsKeySelected(10));
  std::fill(std::begin(page->m_pView->m_nBandKeys), std::end(page->m_pView->m_nBandKeys), int16_t(-1));
  page->m_pView->m_nBandKeys[0] = 12;
  page->m_pView->m_nBandKeys[1] = 3;
  page->OnKeysSelected();
  EXPECT_TRUE(page->IsKeySelected(3));
  EXPECT_FALSE(page->IsKeySelected(0));
  EXPECT_FALSE(page->IsKeySelected(12));
  page->OnKeyClick(3);
  EXPECT_FALSE(page->IsKeySelected(3));
  page->OnKeyClick(20);
  EXPECT_FALSE(page->IsKeySelected(20));

  // The slider's level goes to the profile's row and the unit, not to the effect.
  ChooseUnit(kUnitBreath - 1);
  const uint32_t stored = e->UnitParam[kUnitBreath - 1][1];
  page->OnMessage(plat::WM_SLIDER_SETPOS, plat::WPARAM(5), plat::LPARAM(kCustomSpeedId));
  EXPECT_EQ(g_pCurProfile->CustomRow[kUnitBreath - 1].byLevel, 5);
  EXPECT_EQ(e->UnitParam[kUnitBreath - 1][1], stored);
}

// A page made over a stored list: effects the user never named carry the current language's name (the store
// may come from a session in another language), and the speed shows the chosen entry's level.
TEST_F(CustomPage, OpensWithTheLanguagesDefaultNameAndTheEntrysSpeed) {
  ASSERT_NE(Open("5002"), 0);
  CUSTOMEFFECT def, mine;
  NewEffect(&def, u"Eigener Effekt");
  def.bUserNamed = 0;
  def.UnitParam[kUnitBreath - 1][1] = 2;
  NewEffect(&mine, u"Mine");
  mine.dwID = def.dwID + 1;
  mine.bUserNamed = 1;
  g_pCurEffect = AddEffect(&def);
  AddEffect(&mine);
  SaveEffects(gVar.nCurPID);
  g_lstEffect.RemoveAll();
  g_pCurEffect = nullptr;
  g_pCurProfile->nCustomUnitItem = kUnitBreath - 1;
  MakePage();
  EXPECT_EQ(ListNames(), (std::vector<std::u16string>{tc_msg17, u"Mine"}));
  EXPECT_EQ(page->SelectedUnitEntry(), kUnitBreath - 1);
  EXPECT_FALSE(page->m_sldSpeed.isHidden());
  EXPECT_EQ(page->m_sldSpeed.GetPos(), 2);
  EXPECT_EQ(page->m_lblSpeed.GetText(), u"2");
}

// ---- end to end ----

// What the units compute, tick by tick, for an effect whose keys all use one unit type: the frames the
// timer player queues (a step, at most every third tick; else every 50 ticks), as the device form.
struct Oracle {
  EFFECTUNIT unit;
  uint8_t level[kKeyCount] = {};
  int elapsed = 0;
  bool first = true;

  // One tick; true and the level frame's key levels when a frame goes out.
  bool Tick(const CKbKeyMap* view) {
    ++elapsed;
    uint8_t frame[kKeyCount] = {};
    uint32_t changed = 0;
    RenderEffectUnit(&unit, &changed, frame, view);
    const bool stepped = changed != 0;
    if (stepped)
      for (int i = 0; i < gVar.nUIKeyNum; ++i) level[i] = frame[i];
    if (!stepped && elapsed < 50) return false;
    if (elapsed < 3) return false;
    elapsed = 0;
    return true;
  }
};

// The colour frame of the keys' colour at these levels, in the device's channel order.
std::vector<uint8_t> ColourFrame(const uint8_t* keyLevel, COLORREF clr) {
  int order[3];
  RealChannelOrder(order);
  std::vector<uint8_t> out(kColourFrameLen, 0);
  uint8_t slotLevel[kKeyCount] = {};
  for (int i = 0; i < gVar.nUIKeyNum; ++i)
    if (gVar.KeyInfo[0][i].byRGB < kKeyCount) slotLevel[gVar.KeyInfo[0][i].byRGB] = keyLevel[i];
  for (int i = 0; i < gVar.nUIKeyNum; ++i) {
    const int r = gVar.KeyInfo[0][i].byRGB;
    if (r >= kRealSlots) continue;
    const COLORREF c = ScaleColor255(clr, slotLevel[r]);
    for (int ch = 0; ch < 3; ++ch) out[size_t(3 * r + order[ch])] = uint8_t(c >> (8 * ch));
  }
  return out;
}

// The lights a colour-group list of the keys' colours at these levels leaves on the keyboard: one group per
// colour in the order the colours first occur, at most 126 keys a group, 64 groups and 200 bytes; the keys
// of the groups left out, and dark keys, stay dark.
std::vector<uint8_t> ListLights(const uint8_t* keyLevel, COLORREF clr) {
  int order[3];
  RealChannelOrder(order);
  const int keys = gVar.nUIKeyNum;
  uint8_t slotLevel[kKeyCount] = {};
  for (int i = 0; i < keys; ++i)
    if (gVar.KeyInfo[0][i].byRGB < kKeyCount) slotLevel[gVar.KeyInfo[0][i].byRGB] = keyLevel[i];
  std::vector<COLORREF> colour(size_t(keys), 0);
  for (int i = 0; i < keys; ++i) {
    const int r = gVar.KeyInfo[0][i].byRGB;
    if (r < kKeyCount) colour[size_t(i)] = ScaleColor255(clr, slotLevel[r]) & 0xFFFFFF;
  }
  std::vector<uint8_t> out(kColourFrameLen, 0);
  std::vector<COLORREF> seen;
  int bytes = 0;
  for (int i = 0; i < keys && seen.size() < size_t(kGroupListEntries); ++i) {
    const COLORREF c = colour[size_t(i)];
    if (!c || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    std::vector<int> members;
    for (int j = i; j < keys; ++j)
      if (colour[size_t(j)] == c && members.size() < size_t(kRealSlots)) members.push_back(gVar.KeyInfo[0][j].byRGB);
    if (bytes + 4 + int(members.size()) > kGroupListMax) break;
    bytes += 4 + int(members.size());
    seen.push_back(c);
    for (int r : members)
      if (r < kRealSlots)
        for (int ch = 0; ch < 3; ++ch) out[size_t(3 * r + order[ch])] = uint8_t(c >> (8 * ch));
  }
  return out;
}

// What reaches the keyboard: the colour or level frame itself, the lights a colour-group list left, or nothing
// (a keyboard behind the Bluetooth receiver gets no live frames).
enum class Reach { kFrame, kList, kNone };

struct E2E {
  const char* token;
  int type;
  Reach form;
};

class CustomLive : public CustomPage, public ::testing::WithParamInterface<E2E> {};

TEST_P(CustomLive, FramesFollowTheUnits) {
  const E2E c = GetParam();
  ASSERT_NE(Open(c.token), 0);
  ASSERT_TRUE(gVar.bShowRealTime);
  gVar.nRealTy = 0;
  MakePage();
  page->OnGroupCheck(page->m_chkAll);
  const COLORREF clr = gVar.bRGBKb ? 0x3080FF : 0xFFFFFF;
  page->OnColorPicked(clr);
  ChooseUnit(c.type - 1);
  Oracle oracle;
  std::memcpy(&oracle.unit, FindEffectUnit(c.type), sizeof oracle.unit);
  GoLive();
  std::vector<std::vector<uint8_t>> want;
  for (int t = 0; t < 400; ++t) {
    page->Player().OnTimer();
    if (oracle.Tick(page->m_pView)) {
      if (c.form == Reach::kList) {
        want.push_back(ListLights(oracle.level, clr));
      } else if (gVar.bRGBKb) {
        want.push_back(ColourFrame(oracle.level, clr));
      } else {
        std::vector<uint8_t> lv(kLevelFrameLen, 0);
        for (int i = 0; i < gVar.nUIKeyNum; ++i)
          if (gVar.KeyInfo[0][i].byRGB < kLevelFrameLen) lv[gVar.KeyInfo[0][i].byRGB] = oracle.level[i];
        want.push_back(lv);
      }
    }
  }
  ASSERT_GT(want.size(), 3u);
  if (c.form == Reach::kNone) want.clear();
  if (want.empty())
    disc::WaitFor([] { return false; }, 100);
  else
    EXPECT_TRUE(disc::WaitFor([&] { return Frames(c.token).size() >= want.size(); }, 10000));
  page->StopLive();
  std::vector<std::vector<uint8_t>> got = Frames(c.token);
  if (c.form == Reach::kList) {
    ASSERT_EQ(got.size(), want.size());
    got = sims.S3632(c.token)->RealLights();
  }
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_GE(got[k].size(), want[k].size()) << "frame " << k;
    EXPECT_TRUE(std::equal(want[k].begin(), want[k].end(), got[k].begin())) << "frame " << k;
    if (::testing::Test::HasFailure()) break;
  }
}

// 5001: firmware type 0; 5002, 5003: own cable, colour frames; 5004: firmware type 3 on its cable and 50A0:
// keyboard 5005 behind the 2.4 GHz receiver, colour-group lists; FA07: keyboard 5006 behind the Bluetooth
// receiver.
INSTANTIATE_TEST_SUITE_P(
    EffectsByKeyboard, CustomLive,
    ::testing::Values(E2E{"5001", kUnitSteady, Reach::kFrame}, E2E{"5001", kUnitBreath, Reach::kFrame},
                      E2E{"5001", kUnitFlower, Reach::kFrame}, E2E{"5001", kUnitPaoma, Reach::kFrame},
                      E2E{"5001", kUnitWheel, Reach::kFrame}, E2E{"5002", kUnitSteady, Reach::kFrame},
                      E2E{"5002", kUnitBreath, Reach::kFrame}, E2E{"5002", kUnitFlower, Reach::kFrame},
                      E2E{"5002", kUnitPaoma, Reach::kFrame}, E2E{"5002", kUnitWheel, Reach::kFrame},
                      E2E{"5003", kUnitBreath, Reach::kFrame}, E2E{"5003", kUnitWheel, Reach::kFrame},
                      E2E{"5004", kUnitSteady, Reach::kList}, E2E{"5004", kUnitBreath, Reach::kList},
                      E2E{"5004", kUnitFlower, Reach::kList}, E2E{"5004", kUnitPaoma, Reach::kList},
                      E2E{"5004", kUnitWheel, Reach::kList}, E2E{"50A0", kUnitSteady, Reach::kList},
                      E2E{"50A0", kUnitBreath, Reach::kList}, E2E{"50A0", kUnitFlower, Reach::kList},
                      E2E{"50A0", kUnitPaoma, Reach::kList}, E2E{"50A0", kUnitWheel, Reach::kList},
                      E2E{"FA07", kUnitBreath, Reach::kNone}, E2E{"FA07", kUnitWheel, Reach::kNone}),
    [](const ::testing::TestParamInfo<E2E>& i) {
      return std::string("t") + i.param.token + "_type" + std::to_string(i.param.type);
    });

// Behind the 2.4 GHz receiver no frame goes out while the keyboard sleeps, and the first one after it woke
// follows a pause of 1500 ms.
TEST_F(CustomPage, SleepingKeyboardBehindTheReceiverGetsNoFrames) {
  ASSERT_NE(Open("50A0"), 0);
  MakePage();
  page->OnGroupCheck(page->m_chkAll);
  page->OnColorPicked(0x0000FF);
  ChooseUnit(kUnitSteady - 1);
  g_pCurProfile->bRealTime = 1;
  CHidDev* dev = g_pCurDevCell->pHidDev;
  const CDevRef rx = dev->DelegateRef();
  ASSERT_TRUE(rx);
  sim::Sim3632* fw = sims.S3632("50A0");
  auto realReports = [fw] {
    const auto all = fw->Received();
    return std::count_if(all.begin(), all.end(), [](const std::array<uint8_t, 20>& r) { return r[1] == 0x88; });
  };
  uint8_t lit[kRealFrameLen];
  std::memset(lit, 0xFF, sizeof lit);
  struct Step {
    bool on, sent, wakePause;
  } steps[] = {{true, true, false}, {false, false, false}, {false, false, false}, {true, true, true},
               {true, true, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "keyboard on " << s.on);
    if (fw->KeyboardOn() != s.on) {
      fw->SetKeyboardOn(s.on, true);
      ASSERT_TRUE(disc::WaitFor([&] { return rx->m_bSleep.load() == (s.on ? 0 : 1); }, 5000));
    }
    const auto before = realReports();
    pauseClock->Take();
    page->Player().QueueFrame(lit);
    page->Player().WriteOne(dev);
    const std::vector<int> paused = pauseClock->Take();
    EXPECT_EQ(realReports() > before, s.sent);
    EXPECT_EQ(!paused.empty() && paused.front() == kWakeResendMs, s.wakePause);
  }
  const std::vector<std::vector<uint8_t>> lights = fw->RealLights();
  ASSERT_FALSE(lights.empty());
  const int slot = gVar.KeyInfo[0][0].byRGB;  // key 0, red at full brightness
  ASSERT_LT(slot, kRealSlots);
  int order[3];
  RealChannelOrder(order);
  EXPECT_EQ(lights.back()[size_t(3 * slot + order[0])], 0xFF);
}

// Every way the live effect ends: afterwards no thread runs and nothing more reaches the keyboard.
enum StopHow { kHide, kUnplug, kSwitch, kExit };
std::string StopName(StopHow h) {
  const char* names[] = {"hide", "unplug", "switch", "exit"};
  return names[h];
}
class CustomStop : public CustomPage, public ::testing::WithParamInterface<StopHow> {};

TEST_P(CustomStop, LiveEffectStops) {
  const StopHow how = GetParam();
  ASSERT_NE(Open("5002"), 0);
  gVar.nRealTy = 1;  // the player thread
  MakePage();
  page->OnGroupCheck(page->m_chkAll);
  ChooseUnit(kUnitBreath - 1);
  g_pCurProfile->bRealTime = 1;
  SetMusicOff(1);
  page->show();  // starts player and writer
  ASSERT_TRUE(page->Player().Running());
  ASSERT_TRUE(disc::WaitFor([&] { return Frames("5002").size() > 3; }, 10000));
  switch (how) {
    case kHide: page->hide(); break;
    case kUnplug:
      sims.Unplug("5002");
      Scan();
      page->hide();  // the workspace goes back to the start page
      break;
    case kSwitch: page->StopLive(); break;
    case kExit: page.reset(); break;
  }
  if (page) {
    EXPECT_FALSE(page->Player().Running());
  }
  EXPECT_EQ(g_bCustomRun.load(), 0);
  if (how == kUnplug) return;
  const size_t n = Frames("5002").size();
  disc::WaitFor([] { return false; }, 50);
  EXPECT_EQ(Frames("5002").size(), n) << "a frame arrived after the stop";
}

INSTANTIATE_TEST_SUITE_P(Ways, CustomStop, ::testing::Values(kHide, kUnplug, kSwitch, kExit),
                         [](const ::testing::TestParamInfo<StopHow>& i) { return StopName(i.param); });

}  // namespace
}  // namespace pagetest
