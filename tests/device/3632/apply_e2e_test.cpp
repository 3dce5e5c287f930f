// Profile apply end to end over the 20-byte transport: the wired type-3 keyboard, and a 520-byte keyboard
// through its receiver compared with the same keyboard on its cable.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/devinfo.h"
#include "device/encode.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/langtext.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "helpers.h"
#include "platform/msgbox.h"
#include "sim/sim_t8kb.h"
#include "tests/common/macro_key.h"
#include "tests/common/seam.h"

using namespace t3632;
namespace fs = std::filesystem;

namespace {

// Bits for the fourth argument of ApplySetting. ApplyAll joins three of them as 0x23 in its first
// call and passes kKeyColor alone in its second.
constexpr int kKeys = 0x01, kLed = 0x02, kKeyColor = 0x04, kRgbTab = 0x20;

KEYINFO Combo(uint8_t mod, uint8_t vk) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(2, 0);
  k.byModifier = mod;
  k.byKey = vk;
  return k;
}
KEYINFO Func(uint32_t type, uint32_t value) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(type, value);
  return k;
}
using testcommon::MacroKey;
// Copies at most 39 characters of the name, and the zeroed struct supplies the terminator. The
// event list has to fit in m.Events, because the loop copies whatever it is given; entries after
// the list stay zero.
MACRO MakeMacro(uint32_t id, const char16_t* name, std::initializer_list<MACROEVENT> events) {
  MACRO m{};
  m.dwMagicNumber = kMacroMagic;
  m.dwID = id;
  m.wRepeat = 1;
  for (int i = 0; name[i] && i < 39; ++i) m.szName[i] = name[i];
  int i = 0;
  for (const MACROEVENT& e : events) m.Events[i++] = e;
  return m;
}

// Returns an index into KeyInfo, not a matrix position. The first layer-0 key that has a function,
// sends vk and needs no modifier wins, and -1 means there is none. It reads gVar, so Load has to
// run first.
int KeyOf(int vk) {
  for (int k = 0; k < kKeyCount; ++k)
    if (gVar.KeyInfo[0][k].dwFunc && gVar.KeyInfo[0][k].byKey == vk && gVar.KeyInfo[0][k].byModifier == 0) return k;
  return -1;
}
// The simulators address codes by matrix position while the profile is indexed by key, so expected
// codes are looked up through this. The key must be a valid index, not the -1 of KeyOf.
int Pos(int key) { return gVar.KeyInfo[0][key].byMatrix; }

// A configuration block with recognisable content and the trailer 5A A5. Byte 24 starts as 24 * 3
// + 7 = 79, so a later value of 40 there can only come from the apply.
std::vector<uint8_t> StartBlock() {
  std::vector<uint8_t> b(128);
  for (int i = 0; i < 126; ++i) b[size_t(i)] = uint8_t(i * 3 + 7);
  b[126] = 0x5A;
  b[127] = 0xA5;
  return b;
}

class Apply3632 : public SimBusTest {
 protected:
  // The base class goes first because it installs the simulated bus. Message boxes are answered
  // with IDOK so that none can hold up the run, and the global macro list is emptied because other
  // tests may have left entries in it.
  void SetUp() override {
    SimBusTest::SetUp();
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall&) { return plat::IDOK; });
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    g_lstMacro.RemoveAll();
  }
  void TearDown() override {
    g_lstMacro.RemoveAll();
    plat::SetMessageBoxHandler(nullptr);
    SimBusTest::TearDown();
  }
  // Rebuilds the global state for one model from zero, so it can be called again in the middle of
  // a test. The device nodes are set up before FindDevNode looks one up. A failed assertion here
  // only leaves this helper; the calling test carries on.
  void Load(int pid) {
    std::memset(&gVar, 0, sizeof gVar);
    gVar.wVID = 0x1209;
    const uint16_t pids[] = {0x5001, 0x5002, 0x5003, 0x5004, 0x5005, 0x5006};
    std::copy(std::begin(pids), std::end(pids), gVar.wPID);
    InitDevIniNode();
    InitKBSeting(pid, FindDevNode(pid));
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall&) { return plat::IDOK; });
    gVar.nLedModeNum = 24;  // colour table of 525 bytes: more than one transfer of the receiver
    NewProfile(u"E2E", &profile);
    ASSERT_NE(profile.dwID, 0u);
  }
  // Edits on every layer, two macros, an effect with colours, sleep and a key group.
  void Edit() {
    const int kA = KeyOf('A'), kB = KeyOf('B'), kC = KeyOf('C'), kD = KeyOf('D');
    // The smallest index is enough to check: one key that was not found makes it -1.
    ASSERT_GE(std::min({kA, kB, kC, kD}), 0);
    // Ctrl (17) goes down, C (67) goes down, then both are released in reverse order.
    MACRO m1 = MakeMacro(0x901, u"Copy", {{17, 1, 10}, {67, 1, 20}, {67, 0, 5}, {17, 0, 0}});
    MACRO m2 = MakeMacro(0x902, u"Click", {{0xF0, 1, 0}, {0xF0, 0, 100}});
    ASSERT_EQ(AddMacro(&m1) + AddMacro(&m2), 2);
    profile.KeyInfo[0][kA] = Combo(0x03, 'A');
    profile.KeyInfo[1][kB] = Func(4, 38);
    profile.KeyInfo[2][kC] = MacroKey(0x901);
    profile.KeyInfo[3][kD] = MacroKey(0x902);
    // Macro 0x901 now sits on two keys, C on layer 2 and D on layer 0, so the encoder also has to
    // cope with a shared macro.
    profile.KeyInfo[0][kD] = MacroKey(0x901);
    // One bit per layer: 0xF marks all four as changed. A successful apply leaves this at 0, a
    // failed one does not.
    profile.dwDirtyLayer = 0xF;
    profile.nLedIndex = 3;
    LEDMODE& lm = profile.LedMode[3];
    lm.bySpeed = 2;
    lm.byBright = 1;
    // The three channels differ in every colour, from (10, 128, 200) to (16, 128, 194), so a
    // swapped colour order shows up in the comparison.
    for (int c = 0; c < 7; ++c) lm.clr[c] = RGB(uint8_t(10 + c), 0x80, uint8_t(200 - c));
    for (int e = 20; e < 24; ++e) profile.LedMode[e].clr[6] = RGB(uint8_t(e), 1, 2);  // past 512 bytes
    profile.nSleepTime = 3;
    profile.GroupColor[1][KeyOf('Q')] = RGB(0x11, 0x22, 0x33);
    profile.nCurGroup = 1;
    profile.dwGroupMask = 1u << 1;
  }
  // The whole edit: keys, lighting with colour table, then the key-group colours.
  int ApplyAll(CHidDev* dev) {
    // Kept because the index is changed below and the first apply may already clear the group
    // mask.
    const PROFILE saved = profile;
    int rc = dev->ApplySetting(&profile, 0, 0, kKeys | kLed | kRgbTab, 0);
    // The key-group colours are applied with the profile's effect index set to nGaoshouIndex,
    // which is why they need a call of their own.
    profile.nLedIndex = gVar.nGaoshouIndex;
    // Marks the groups as changed again, whatever the first call did to the mask, so that the
    // second call has something to send.
    profile.dwGroupMask = saved.dwGroupMask;
    // The second call runs even if the first failed; with results of 0 and 1, the combined result
    // is 1 only when both succeeded.
    rc &= dev->ApplySetting(&profile, 0, 0, kKeyColor, 0);
    // Only the index is put back. The dirty layers and the group mask stay as the apply left them,
    // since the tests check them.
    profile.nLedIndex = saved.nLedIndex;
    return rc;
  }

  PROFILE profile{};
  // A fixed time and a second function that does nothing keep the record ids independent of when
  // the test runs.
  testutil::ScopedSeam<RecordIdClock, RecordIdClock> m_clock{
      &SetRecordIdClock, {[] { return RecordIdTime{1, 2, 3, 4}; }, [](int) {}}};
};

// The encoder's own answer for the profile, to compare the keyboard with.
struct Expected {
  t8enc::MatrixFill fill;
  std::vector<uint8_t> rgbTab;
  std::vector<uint8_t> planes;
};
// Works on a copy, because the encoder functions take a pointer they could write through and the
// caller still has to apply the same profile.
void Encode(const PROFILE& p, int fw, Expected* e) {
  PROFILE copy = p;
  ASSERT_EQ(t8enc::FillMatrix(&e->fill, &copy), 1);
  e->rgbTab.assign(size_t(t8enc::kRgbTabEntries * t8enc::kRgbEntry), 0);
  // The table is built into the full-size buffer first, then the buffer is cut to the length the
  // builder returns.
  e->rgbTab.resize(size_t(t8enc::BuildRgbTab(&copy, fw, e->rgbTab.data())));
  e->planes.assign(t8enc::kPlaneBytes, 0);
  t8enc::BuildGroupPlanes(&copy, p.nCurGroup, e->planes.data());
}

}  // namespace

TEST_F(Apply3632, WiredTypeThreeKeyboardTakesTheEdit) {
  Load(0x5004);
  sim::Sim3632 s(bus, sim::Wired5004Config());
  s.SetCfg(StartBlock());
  // The simulated keyboard must already be on the bus when the table is refreshed, or
  // FindHIDDevice would not find it.
  RefreshHidTable();
  CDev3632 dev;
  ASSERT_EQ(dev.FindHIDDevice(FindDevNode(0x5004)), 1);
  ASSERT_EQ(dev.InitialDriver(0), 1);
  Edit();
  Expected e;
  // Encoded before the apply, which resets the dirty layers and the group mask in the profile.
  Encode(profile, 1, &e);

  ASSERT_EQ(ApplyAll(&dev), 1);
  EXPECT_EQ(dev.m_bBusy, 0);
  for (int l = 0; l < 4; ++l)
    EXPECT_EQ(s.Matrix(l), std::vector<uint8_t>(e.fill.matrix[l], e.fill.matrix[l] + t8enc::kMatrixBytes)) << l;
  // Written out as a number, so a mistake in the encoder cannot hide behind the comparison above:
  // 04 is the HID usage of A and 03 is Ctrl plus Shift.
  const uint32_t combo = s.MatrixCode(0, Pos(KeyOf('A')));
  EXPECT_EQ(combo, 0x04000300u) << "Ctrl+Shift+A";
  EXPECT_EQ(s.MatrixCode(1, Pos(KeyOf('B'))), 0xE9000002u);
  EXPECT_EQ(s.MacroBuffer(), std::vector<uint8_t>(e.fill.macro, e.fill.macro + e.fill.nMacroBytes));
  EXPECT_EQ(s.RgbTab(), e.rgbTab);
  EXPECT_EQ(s.RgbTab().size(), 25u * 21u);
  EXPECT_EQ(s.Planes(1), e.planes);
  const std::vector<uint8_t> cfg = s.Cfg();
  EXPECT_EQ(cfg[24], 40) << "sleep 3 of the type-1 layout";
  EXPECT_EQ(cfg[126], 0x5A);
  EXPECT_EQ(profile.dwDirtyLayer, 0u);
  EXPECT_EQ(profile.dwGroupMask, 0u);
}

TEST_F(Apply3632, ThroughTheReceiverTheKeyboardEndsUpAsOnItsCable) {
  struct Case {
    int pid;
    sim::Sim3632Config receiver;
  } cases[] = {{0x5005, sim::Receiver24Config()}, {0x5006, sim::ReceiverBTConfig()}};
  for (const Case& c : cases) {
    Load(c.pid);
    const DEVNODE node = *FindDevNode(c.pid);
    Edit();

    // On the cable.
    sim::T8KbConfig wc;
    // The simulated keyboard gets its identity and both colour orders from the loaded model, so it
    // decodes colours the way the encoder lays them out.
    wc.pid = uint16_t(c.pid);
    wc.nFwType = node.Fw;
    std::memcpy(wc.psd, node.Psd, 6);
    std::memcpy(wc.rgbOrder, gVar.byRGBIndex, 3);
    std::memcpy(wc.planeOrder, gVar.byGameRGBIndex, 3);
    auto wired = std::make_unique<sim::SimT8Kb>(bus, wc);
    wired->SetCfg(StartBlock());
    RefreshHidTable();
    // The edit before any apply; both routes must start from exactly this state.
    PROFILE first = profile;
    {
      CDevT8KB kb;
      ASSERT_EQ(kb.FindHIDDevice(&node), 1) << c.pid;
      kb.m_nFW = node.Fw;
      kb.InitialDriver(0);
      PROFILE p = first;
      std::swap(p, profile);
      ASSERT_EQ(ApplyAll(&kb), 1) << c.pid;
      // Puts the unapplied edit back into the fixture's profile and leaves the applied one in p.
      // Without this the receiver would get a profile whose dirty bits are already cleared.
      std::swap(p, profile);
    }
    // Slots numbered afresh: the macros carry none after an apply.
    // Through the receiver.
    sim::Sim3632 rx(bus, c.receiver);
    rx.SetCfg(StartBlock());
    {
      CDevT8KB kb;
      // No FindHIDDevice on this route, so firmware type and ids are filled in by hand.
      kb.m_nFW = node.Fw;
      kb.m_nVID = node.VID;
      kb.m_nPID = node.PID;
      auto r = Open(rx);
      ASSERT_TRUE(r);
      // release() hands the receiver object over to kb; r is empty from here on.
      kb.SwapReceiver(r.release());
      ASSERT_EQ(kb.IsWireless(), 1);
      ASSERT_EQ(ApplyAll(&kb), 1) << c.pid;
    }
    for (int l = 0; l < 4; ++l)
      for (int p = 0; p < 126; ++p)
        ASSERT_EQ(rx.MatrixCode(l, p), wired->MatrixCode(l, p)) << c.pid << " layer " << l << " position " << p;
    EXPECT_EQ(rx.MacroBuffer(), wired->MacroBuffer()) << c.pid;
    // Two empty buffers would also compare equal, so the macros must really have arrived.
    EXPECT_FALSE(rx.MacroBuffer().empty());
    EXPECT_EQ(rx.Cfg(), wired->Cfg()) << c.pid;
    EXPECT_EQ(rx.RgbTab(), wired->RgbTab()) << c.pid;
    const std::vector<uint8_t> planes = rx.Planes(1);
    ASSERT_EQ(planes.size(), 378u);
    for (int led = 0; led < 126; ++led) {
      // Each colour channel is a plane of 126 bytes, and byGameRGBIndex says which plane holds it.
      // With red in plane 1, the red of LED 5 is byte 1 * 126 + 5 = 131.
      const uint8_t r = planes[size_t(gVar.byGameRGBIndex[0] * 126 + led)];
      const uint8_t g = planes[size_t(gVar.byGameRGBIndex[1] * 126 + led)];
      const uint8_t b = planes[size_t(gVar.byGameRGBIndex[2] * 126 + led)];
      EXPECT_EQ(RGB(r, g, b), wired->GroupColour(1, led)) << c.pid << " led " << led;
    }
    // The next round adds macros with the same ids again, so the list has to be empty by then.
    g_lstMacro.RemoveAll();
    profile = PROFILE{};
  }
}

TEST_F(Apply3632, AsleepKeyboardIsToldAndNothingIsSent) {
  Load(0x5004);
  sim::Sim3632 s(bus, sim::Wired5004Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  // Static, so that the lambda below can use it without a capture; cleared because it outlives a
  // single run of the test.
  static std::vector<std::u16string> shown;
  shown.clear();
  {
    testutil::ScopedSeam box(&SetDevMsgBox, [](plat::HWND, const std::u16string& t) { shown.push_back(t); });
    tc_msg23 = u"The keyboard sleeps";
    d->m_bSleep = 1;
    // Returns 1 although nothing is sent: the user has been told, and the call does not count as
    // failed.
    EXPECT_EQ(d->ApplySetting(&profile, 0, 0, kKeys | kLed, 0), 1);
  }
  tc_msg23.clear();
  EXPECT_EQ(shown, std::vector<std::u16string>{u"The keyboard sleeps"});
  EXPECT_TRUE(s.Received().empty());
  EXPECT_EQ(d->m_bBusy, 0);
  PROFILE none{};
  // The device is still marked asleep here, yet the result is 0, so an unusable profile is turned
  // down before the sleep answer.
  EXPECT_EQ(d->ApplySetting(&none, 0, 0, kKeys, 0), 0) << "a profile without id";
  EXPECT_EQ(d->ApplySetting(nullptr, 0, 0, kKeys, 0), 0);
}

TEST_F(Apply3632, FailedTransferFailsTheApply) {
  Load(0x5004);
  sim::Sim3632 s(bus, sim::Wired5004Config());
  s.SetCfg(StartBlock());
  auto d = Open(s);
  ASSERT_TRUE(d);
  Edit();
  // Far more lost echoes than the six sends a package gets, so the first package already fails.
  s.SetFaults({.nNoEcho = 1000});
  EXPECT_EQ(d->ApplySetting(&profile, 0, 0, kKeys, 0), 0);
  // The busy flag has to be dropped on the failing path as well, because real-time frames are held
  // back while it is set.
  EXPECT_EQ(d->m_bBusy, 0);
  EXPECT_NE(profile.dwDirtyLayer, 0u) << "layers not written stay dirty";
}
