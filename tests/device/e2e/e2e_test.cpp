// The road of one edit: discovery lists the simulated keyboard, the edited profile is requested to be
// applied, the apply worker runs the device's encoder over its report framing, and the keyboard's
// state holds the edit. Cable and receiver of the same model end in the same keyboard state.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "device/apply.h"
#include "foundation/globals.h"
#include "foundation/keynames.h"
#include "foundation/kbdesc.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "keys/macroevents.h"
#include "platform/msgbox.h"
#include "sim/sim_3632.h"
#include "sim/sim_t8kb.h"
#include "sim/sim_zykb.h"
#include "tests/common/log_lines.h"
#include "tests/common/macro_key.h"
#include "tests/common/seam.h"
#include "tests/device/discovery/sim_fixture.h"

namespace fs = std::filesystem;

namespace {


// What a keyboard holds after the road, in a form both transports give.
struct KbState {
  std::vector<uint32_t> matrix;  // 4 layers x 126
  std::vector<uint8_t> macro, cfg, rgbTab;
  std::vector<uint32_t> groups;  // group colour of each LED, groups 0..9
  bool operator==(const KbState&) const = default;
};

KbState StateOf(const sim::SimT8Kb& kb) {
  KbState s;
  for (int l = 0; l < 4; ++l)
    for (int p = 0; p < 126; ++p) s.matrix.push_back(kb.MatrixCode(l, p));
  s.macro = kb.MacroBuffer();
  s.cfg = kb.Cfg();
  s.rgbTab = kb.RgbTab();
  for (int g = 0; g < 10; ++g)
    for (int l = 0; l < 126; ++l) s.groups.push_back(kb.GroupColour(g, l));
  return s;
}

// The receiver holds its keyboard's state as it arrived; planes are red, green, blue as the keyboard
// of the cable is set up.
KbState StateOf(const sim::Sim3632& kb) {
  KbState s;
  for (int l = 0; l < 4; ++l)
    for (int p = 0; p < 126; ++p) s.matrix.push_back(kb.MatrixCode(l, p));
  s.macro = kb.MacroBuffer();
  s.cfg = kb.Cfg();
  s.rgbTab = kb.RgbTab();
  for (int g = 0; g < 10; ++g) {
    const std::vector<uint8_t> p = kb.Planes(g);
    for (int l = 0; l < 126; ++l)
      s.groups.push_back(p.size() < 378 ? 0 : p[size_t(l)] | uint32_t(p[size_t(126 + l)]) << 8 |
                                                  uint32_t(p[size_t(252 + l)]) << 16);
  }
  return s;
}

std::vector<uint8_t> StartBlock() {
  std::vector<uint8_t> b(128, 0);
  for (int i = 0; i < 126; ++i) b[size_t(i)] = uint8_t(i & 0x3F);
  b[126] = 0x5A;
  b[127] = 0xA5;
  return b;
}

int KeyOf(int vk) {
  for (int k = 0; k < gVar.nUIKeyNum; ++k)
    if (gVar.KeyInfo[0][k].byKey == vk && gVar.KeyInfo[0][k].byModifier == 0) return k;
  return -1;
}
int Pos(int key) { return gVar.KeyInfo[0][key].byMatrix; }

KEYINFO Combo(uint8_t modifier, uint8_t key) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(2, 0);
  k.byModifier = modifier;
  k.byKey = key;
  return k;
}

KEYINFO Media(uint32_t value) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(4, value);
  return k;
}

using testcommon::MacroKey;

constexpr uint32_t kMacroId = 0x0A0B01;

class Road : public disc::SimTest {
 protected:
  void SetUp() override {
    disc::SimTest::SetUp();
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      std::lock_guard<std::mutex> lk(m_boxMutex);
      m_boxes.push_back(c.text);
      return plat::IDOK;
    });
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    ReadCfgIni();  // sets up its own logger
    InitDevIniNode();
    log = std::make_unique<testutil::LogLines>();
    g_lstMacro.RemoveAll();
    g_lstProfile.RemoveAll();
    g_pCurProfile = nullptr;
    StartApplyThread(0);
  }
  void TearDown() override {
    StopApplyThread();
    ClearLists();  // the devices' threads end before the logger they use is put back
    log.reset();
    g_lstProfile.RemoveAll();
    g_pCurProfile = nullptr;
    g_lstMacro.RemoveAll();
    plat::SetMessageBoxHandler(nullptr);
    disc::SimTest::TearDown();
  }

  // Discovery lists the one keyboard plugged; it becomes current with its description read.
  int OpenCurrent() {
    const int pid = MakeOnlyKeyboardCurrent();
    if (!pid) return 0;
    gVar.nLedModeNum = 19;  // as the lighting page counts its effects
    PROFILE p;
    NewProfile(u"Road", &p);
    g_pCurProfile = AddProfile(&p);
    return pid;
  }

  // A page's request, and the wait until the worker ran it.
  bool Apply(int nFlag) {
    const int before = log->Count("Apply Over");
    RequestApply(nFlag);
    return disc::WaitFor([&] { return log->Count("Apply Over") > before; }, 10000);
  }

  // The edits of the key page, the lighting page and the key-colour page, each requested as those
  // pages request it.
  void EditAndApply() {
    PROFILE& p = *g_pCurProfile;
    kA = KeyOf(65);
    kB = KeyOf(66);
    kC = KeyOf(67);
    ASSERT_GE(std::min({kA, kB, kC}), 0);

    MACRO m{};
    m.dwMagicNumber = kMacroMagic;
    m.dwID = kMacroId;
    m.wRepeat = 2;
    std::u16string name = u"Hello";
    std::copy(name.begin(), name.end(), m.szName);
    const MACROEVENT ev[] = {{72, 1, 10}, {72, 0, 30}, {73, 1, 10}, {73, 0, 0}};
    std::copy(std::begin(ev), std::end(ev), m.Events);
    ASSERT_EQ(AddMacro(&m), 1);

    p.dwDirtyLayer = 0;
    p.KeyInfo[0][kA] = Combo(0x03, 65);
    p.KeyInfo[1][kB] = Media(38);
    p.KeyInfo[2][kC] = MacroKey(kMacroId);
    p.dwDirtyLayer = 0b0111;
    ASSERT_TRUE(Apply(APPLY_KEYS));

    effect = 3;
    LEDMODE& lm = p.LedMode[effect];
    lm.byBright = 2;
    lm.bySpeed = 1;
    lm.byColor = 5;
    for (int c = 0; c < 7; ++c) lm.clr[c] = RGB(uint8_t(30 + c), 0x40, uint8_t(220 - c));
    p.nLedIndex = effect;
    ASSERT_TRUE(Apply(APPLY_LED | APPLY_RGBTAB));

    p.nLedIndex = gVar.nGaoshouIndex;
    p.nCurGroup = 1;
    p.dwGroupMask = 0b10;
    p.GroupColor[1][kA] = RGB(0x12, 0x34, 0x56);
    ASSERT_TRUE(Apply(APPLY_LED | APPLY_KEYCOLOR));
  }

  std::vector<std::u16string> Boxes() {
    std::lock_guard<std::mutex> lk(m_boxMutex);
    return m_boxes;
  }

  std::unique_ptr<testutil::LogLines> log;  // counts the worker's "Apply Over" lines
  int kA = -1, kB = -1, kC = -1, effect = 0;

 private:
  testutil::ScopedSeam<RecordIdClock, RecordIdClock> m_clock{
      &SetRecordIdClock, {[] { return RecordIdTime{9, 8, 7, 6}; }, [](int) {}}};
  std::mutex m_boxMutex;
  std::vector<std::u16string> m_boxes;
};

// ---- Every protocol type, on its cable and behind its receiver ----

struct Model {
  const char* token;
  int pid;
  bool wireless;
};

class EveryTransport : public Road, public ::testing::WithParamInterface<Model> {};

TEST_P(EveryTransport, EditEndsUpInTheKeyboard) {
  const Model m = GetParam();
  ASSERT_TRUE(sims.Plug(m.token));
  const std::vector<uint8_t> start = StartBlock();
  if (sim::SimT8Kb* t8 = sims.T8(m.token)) t8->SetCfg(start);
  if (sim::Sim3632* r = sims.S3632(m.token)) r->SetCfg(start);
  ASSERT_EQ(OpenCurrent(), m.pid);
  EXPECT_EQ(g_pCurDevCell->pHidDev->IsWireless(), m.wireless ? 1 : 0);
  EditAndApply();
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{});

  if (sim::SimZyKb* zy = sims.Zy(m.token)) {
    // Older protocol: every apply writes layer 0 whole (no dirty layers), one lighting effect.
    EXPECT_EQ(zy->MatrixCode(false, Pos(kA)), 0x00040300u);
    EXPECT_EQ(zy->Light().effect, gVar.nGaoshouIndex);
    EXPECT_EQ(zy->GroupNumber(), 2);
    EXPECT_EQ(zy->SlotEvents(1).size(), 4u);
    return;
  }
  EXPECT_EQ(g_pCurProfile->dwDirtyLayer, 0u);
  KbState s;
  if (sim::SimT8Kb* t8 = sims.T8(m.token)) {
    s = StateOf(*t8);
    sim::T8Macro played;
    ASSERT_TRUE(t8->MacroOfKey(2, Pos(kC), &played));
    EXPECT_EQ(played.name, u"Hello");
    EXPECT_EQ(played.events.size(), 4u);
  } else {
    s = StateOf(*sims.S3632(m.token));
    EXPECT_FALSE(s.macro.empty());
  }
  EXPECT_EQ(s.matrix[size_t(0 * 126 + Pos(kA))], 0x04000300u);
  EXPECT_EQ(s.matrix[size_t(1 * 126 + Pos(kB))], 0xE9000002u);
  EXPECT_NE(s.cfg, start);
  EXPECT_EQ(s.cfg[126], 0x5A);
  EXPECT_EQ(s.rgbTab.size(), size_t(20 * 21));
  EXPECT_EQ(s.groups[size_t(1 * 126 + gVar.KeyInfo[0][kA].byLed)], RGB(0x12, 0x34, 0x56));
}

INSTANTIATE_TEST_SUITE_P(Models, EveryTransport,
                         ::testing::Values(Model{"5001", 0x5001, false}, Model{"5002", 0x5002, false},
                                           Model{"5003", 0x5003, false}, Model{"5004", 0x5004, false},
                                           Model{"5005", 0x5005, false}, Model{"5006", 0x5006, false},
                                           Model{"5007", 0x5007, false},
                                           Model{"50A0", 0x5005, true}, Model{"FA07", 0x5006, true}),
                         [](const ::testing::TestParamInfo<Model>& i) { return std::string("t") + i.param.token; });

// A macro recorded from key events with their times, saved as the macro page saves it and put on a key,
// arrives in each keyboard with its keys, directions and delays.
TEST_P(EveryTransport, RecordedMacroEndsUpInTheKeyboard) {
  const Model m = GetParam();
  ASSERT_TRUE(sims.Plug(m.token));
  ASSERT_EQ(OpenCurrent(), m.pid);
  const int kD = KeyOf(68);
  ASSERT_GE(kD, 0);

  CMacroRecorder rec;
  MacroItems items;
  const uint8_t h = 72, i = 73;
  const struct {
    uint8_t vk;
    int dir;
    int64_t t;
  } keys[] = {{h, 0, 5000}, {h, 0x80, 5040}, {i, 0, 5100}, {i, 0x80, 5330}};
  for (const auto& k : keys) ASSERT_EQ(rec.OnRecordKey(items, k.vk, k.dir, k.t, kDelayRecorded), CMacroRecorder::kAdded);
  MACRO mac;
  ASSERT_EQ(NewMacro(u"Typed", &mac), 1);
  mac.dwDelayMode = kDelayRecorded;
  ASSERT_EQ(EventsFromList(items, &mac), 4);
  ASSERT_EQ(AddMacro(&mac), 1);
  g_pCurProfile->KeyInfo[0][kD] = MacroKey(mac.dwID);
  g_pCurProfile->dwDirtyLayer = 1;
  ASSERT_TRUE(Apply(APPLY_KEYS));
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{});

  const uint32_t delays[] = {40, 60, 230, 0};
  const uint8_t vks[] = {h, h, i, i};
  if (sim::SimZyKb* zy = sims.Zy(m.token)) {
    const std::vector<sim::ZyMacroEvent> got = zy->SlotEvents(1);
    ASSERT_EQ(got.size(), 4u);
    for (size_t e = 0; e < 4; ++e) {
      SCOPED_TRACE(e);
      EXPECT_EQ(got[e].code, VkToHidUsage(vks[e]));
      EXPECT_EQ(got[e].bRelease, e % 2 == 1);
      EXPECT_EQ(got[e].delay, delays[e]);
    }
  } else if (sim::SimT8Kb* t8 = sims.T8(m.token)) {
    sim::T8Macro played;
    ASSERT_TRUE(t8->MacroOfKey(0, Pos(kD), &played));
    EXPECT_EQ(played.name, u"Typed");
    ASSERT_EQ(played.events.size(), 4u);
    for (size_t e = 0; e < 4; ++e) {
      SCOPED_TRACE(e);
      EXPECT_EQ(played.events[e].code, VkToHidUsage(vks[e]));
      EXPECT_EQ(played.events[e].bRelease, e % 2 == 1);
      EXPECT_EQ(played.events[e].delay, delays[e]);
    }
  } else {
    EXPECT_FALSE(sims.S3632(m.token)->MacroBuffer().empty());  // same bytes as on the cable (below)
  }
}

// ---- Cable and receiver give the same keyboard state ----

TEST_F(Road, CableAndReceiverWriteTheSameState) {
  const struct {
    const char* cable;
    const char* receiver;
  } pairs[] = {{"5005", "50A0"}, {"5006", "FA07"}};
  for (const auto& pr : pairs) {
    SCOPED_TRACE(pr.receiver);
    const std::vector<uint8_t> start = StartBlock();

    ASSERT_TRUE(sims.Plug(pr.cable));
    sims.T8(pr.cable)->SetCfg(start);
    ASSERT_NE(OpenCurrent(), 0);
    EditAndApply();
    const KbState viaCable = StateOf(*sims.T8(pr.cable));
    ClearLists();
    g_lstProfile.RemoveAll();
    g_lstMacro.RemoveAll();
    sims.Unplug(pr.cable);

    ASSERT_TRUE(sims.Plug(pr.receiver));
    sims.S3632(pr.receiver)->SetCfg(start);
    ASSERT_NE(OpenCurrent(), 0);
    ASSERT_EQ(g_pCurDevCell->pHidDev->IsWireless(), 1);
    EditAndApply();
    const KbState viaReceiver = StateOf(*sims.S3632(pr.receiver));
    EXPECT_EQ(viaReceiver.matrix, viaCable.matrix);
    EXPECT_EQ(viaReceiver.macro, viaCable.macro);
    EXPECT_EQ(viaReceiver.cfg, viaCable.cfg);
    EXPECT_EQ(viaReceiver.rgbTab, viaCable.rgbTab);
    EXPECT_EQ(viaReceiver.groups, viaCable.groups);
    ClearLists();
    g_lstProfile.RemoveAll();
    g_lstMacro.RemoveAll();
    sims.Unplug(pr.receiver);
  }
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{});
}

// ---- The keyboard behind its receiver is asleep ----

TEST_F(Road, AsleepKeyboardBehindReceiverIsNotWritten) {
  ASSERT_TRUE(sims.Plug("50A0"));
  ASSERT_EQ(OpenCurrent(), 0x5005);
  sims.S3632("50A0")->ClearLog();
  sims.S3632("50A0")->SetKeyboardOn(false, true);
  ASSERT_TRUE(disc::WaitFor([] { return g_pCurDevCell->pHidDev->m_pDelegate->m_bSleep.load() == 1; }));
  g_pCurProfile->KeyInfo[0][KeyOf(65)] = Combo(0x01, 65);
  g_pCurProfile->dwDirtyLayer = 1;
  ASSERT_TRUE(Apply(APPLY_KEYS));
  EXPECT_EQ(sims.S3632("50A0")->Transfers(1), 0);
  EXPECT_EQ(Boxes().size(), 1u);  // the keyboard-asleep message, no failure
}

}  // namespace
