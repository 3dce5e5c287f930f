// An apply held open at its device's first step while the UI thread edits a key, a macro's events and
// deletes a macro: the simulated keyboard gets the profile as it was when the apply began, the edits
// keep their dirty marks, and the next apply brings them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "device/apply.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/keynames.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "platform/msg.h"
#include "platform/msgbox.h"
#include "sim/sim_3632.h"
#include "sim/sim_t8kb.h"
#include "sim/sim_zykb.h"
#include "tests/common/log_hook.h"
#include "tests/common/seam.h"
#include "tests/device/discovery/sim_fixture.h"

namespace fs = std::filesystem;

namespace {

// The log as a hold: the first line of a device's apply runs the armed edit on the UI thread, and the
// worker goes on only when it is done. Counts the worker's "Apply Over" lines.
class ApplyHold {
 public:
  ApplyHold() : m_hook([this](std::string_view line) { OnLine(line); }) {}
  void Arm(std::function<void()> edit) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_edit = std::move(edit);
    m_held = false;
  }
  bool Held() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_held;
  }
  int Overs() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_overs;
  }

 private:
  void OnLine(std::string_view line) {
    std::function<void()> edit;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      if (line == "Apply Over") ++m_overs;
      const bool first = line.starts_with("CDevT8KB::ApplySetting:") || line.starts_with("CDev3632::ApplySetting:") ||
                         line.starts_with("ApplySetting: hWnd=");
      if (first && m_edit) edit = std::exchange(m_edit, nullptr);
    }
    if (!edit) return;
    plat::CallOnUiThread([&] {
      edit();
      return plat::LRESULT(0);
    });
    std::lock_guard<std::mutex> lk(m_mutex);
    m_held = true;
  }
  std::mutex m_mutex;
  std::function<void()> m_edit;
  bool m_held = false;
  int m_overs = 0;
  testutil::LogHook m_hook;  // last: ends before the state it uses
};

constexpr uint32_t kHello = 0x0A0B01, kBye = 0x0A0B02;

int KeyOf(int vk) {
  for (int k = 0; k < gVar.nUIKeyNum; ++k)
    if (gVar.KeyInfo[0][k].byKey == vk && gVar.KeyInfo[0][k].byModifier == 0) return k;
  return -1;
}
int Pos(int key) { return gVar.KeyInfo[0][key].byMatrix; }

KEYINFO Func(uint32_t type, uint32_t value, uint8_t modifier = 0, uint8_t key = 0) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(type, value);
  k.byModifier = modifier;
  k.byKey = key;
  return k;
}
KEYINFO Plays(uint32_t id) {
  KEYINFO k = Func(kKeyFuncMacro, 0);
  SetKeyMacroId(k, id);
  k.byRGB = 1;
  return k;
}

// A macro that taps each key once, 10 ms apart.
MACRO Taps(uint32_t id, std::initializer_list<uint16_t> vks) {
  MACRO m{};
  m.dwMagicNumber = kMacroMagic;
  m.dwID = id;
  m.wRepeat = 1;
  m.szName[0] = u'm';
  int i = 0;
  for (uint16_t vk : vks) {
    m.Events[i++] = {vk, 1, 10};
    m.Events[i++] = {vk, 0, 10};
  }
  return m;
}
std::vector<uint8_t> Usages(std::initializer_list<uint8_t> vks) {
  std::vector<uint8_t> out;
  for (uint8_t vk : vks) out.insert(out.end(), 2, VkToHidUsage(vk));
  return out;
}

// Event codes of entry i of a 520-byte family macro buffer: {u16 offset, u16 length} per entry, then
// forms of a name length, the name and 4 bytes per event.
std::vector<uint8_t> BufferEvents(const std::vector<uint8_t>& b, size_t i) {
  if (4 * i + 4 > b.size()) return {};
  const size_t at = b[4 * i] | b[4 * i + 1] << 8, len = b[4 * i + 2] | b[4 * i + 3] << 8;
  if (at + len > b.size() || len < 1) return {};
  std::vector<uint8_t> codes;
  for (size_t e = at + 1 + b[at]; e + 4 <= at + len; e += 4) codes.push_back(b[e + 3]);
  return codes;
}

// What the keyboard holds for a key of layer 0: its code, and the event codes of the macro it plays.
struct KeyGot {
  uint32_t code = 0;
  std::vector<uint8_t> events;
};

struct Model {
  const char* token;
  int pid;
};

class HeldApply : public disc::SimTest, public ::testing::WithParamInterface<Model> {
 protected:
  void SetUp() override {
    disc::SimTest::SetUp();
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      std::lock_guard<std::mutex> lk(m_boxMutex);
      m_boxes.push_back(c.text);
      return plat::IDOK;
    });
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    ReadCfgIni();
    InitDevIniNode();
    m_hold = std::make_unique<ApplyHold>();
    g_lstMacro.RemoveAll();
    g_lstProfile.RemoveAll();
    g_pCurProfile = nullptr;
    StartApplyThread(0);
  }
  void TearDown() override {
    StopApplyThread();
    ClearLists();
    m_hold.reset();
    g_lstProfile.RemoveAll();
    g_pCurProfile = nullptr;
    g_lstMacro.RemoveAll();
    plat::SetMessageBoxHandler(nullptr);
    disc::SimTest::TearDown();
  }

  int OpenCurrent() {
    const int pid = MakeOnlyKeyboardCurrent();
    if (!pid) return 0;
    PROFILE p;
    NewProfile(u"Held", &p);
    g_pCurProfile = AddProfile(&p);
    return pid;
  }

  bool Apply(int nFlag) {
    const int before = m_hold->Overs();
    RequestApply(nFlag);
    return disc::WaitFor([&] { return m_hold->Overs() > before; }, 10000);
  }

  KeyGot Got(int key) {
    KeyGot g;
    const char* token = GetParam().token;
    if (sim::SimZyKb* zy = sims.Zy(token)) {
      g.code = zy->MatrixCode(false, Pos(key));
      if ((g.code & 0xFF) == 2)
        for (const sim::ZyMacroEvent& e : zy->SlotEvents(int(g.code >> 8 & 0xFF) + 1)) g.events.push_back(e.code);
      return g;
    }
    std::vector<uint8_t> buffer;
    if (sim::SimT8Kb* t8 = sims.T8(token)) {
      g.code = t8->MatrixCode(0, Pos(key));
      buffer = t8->MacroBuffer();
    } else {
      g.code = sims.S3632(token)->MatrixCode(0, Pos(key));
      buffer = sims.S3632(token)->MacroBuffer();
    }
    if ((g.code & 0xFF) == 3) g.events = BufferEvents(buffer, g.code >> 24);
    return g;
  }

  std::vector<std::u16string> Boxes() {
    std::lock_guard<std::mutex> lk(m_boxMutex);
    return m_boxes;
  }

  std::unique_ptr<ApplyHold> m_hold;

 private:
  testutil::ScopedSeam<RecordIdClock, RecordIdClock> m_clock{
      &SetRecordIdClock, {[] { return RecordIdTime{9, 8, 7, 6}; }, [](int) {}}};
  std::mutex m_boxMutex;
  std::vector<std::u16string> m_boxes;
};

TEST_P(HeldApply, EditsMadeDuringTheApplyWaitForTheNextOne) {
  const Model m = GetParam();
  ASSERT_TRUE(sims.Plug(m.token));
  ASSERT_EQ(OpenCurrent(), m.pid);
  const bool older = sims.Zy(m.token) != nullptr;  // the 65-byte family writes layer 0 whole, no marks
  const int kA = KeyOf('A'), kB = KeyOf('B'), kC = KeyOf('C'), kD = KeyOf('D');
  ASSERT_GE(std::min({kA, kB, kC, kD}), 0);
  const MACRO hello = Taps(kHello, {'H', 'I'}), bye = Taps(kBye, {'Y'});
  ASSERT_EQ(AddMacro(&hello) + AddMacro(&bye), 2);
  PROFILE& p = *g_pCurProfile;
  p.KeyInfo[0][kA] = Func(2, 0, 0x03, 'A');
  p.KeyInfo[0][kB] = Plays(kHello);
  p.KeyInfo[0][kC] = Plays(kBye);
  p.KeyInfo[1][kD] = Func(4, 38);
  p.dwDirtyLayer = 0b11;
  const KEYINFO media = Func(4, 38);

  // The key page, the macro editor and the macro page's delete, as they change the records.
  m_hold->Arm([&] {
    p.KeyInfo[0][kA] = media;
    p.dwDirtyLayer |= 1;
    *FindMacro(kHello) = Taps(kHello, {'X'});
    RemoveMacro(kBye);
    p.KeyInfo[0][kC] = gVar.KeyInfo[0][kC];
    p.dwDirtyLayer |= 1;
  });
  ASSERT_TRUE(Apply(APPLY_KEYS));
  ASSERT_TRUE(m_hold->Held()) << "the edit ran while the apply was held";

  const uint32_t combo = older ? 0x00040300u : 0x04000300u, mediaCode = older ? 0xE9000001u : 0xE9000002u;
  EXPECT_EQ(Got(kA).code, combo);
  EXPECT_EQ(Got(kB).events, Usages({'H', 'I'}));
  EXPECT_EQ(Got(kC).events, Usages({'Y'})) << "the deleted macro as it was";
  EXPECT_EQ(p.KeyInfo[0][kA].dwFunc, media.dwFunc) << "the edit stays";
  EXPECT_EQ(FindMacro(kHello)->Events[0].wVk, 'X');
  if (!older) {
    EXPECT_EQ(p.dwDirtyLayer, 0b01u) << "layer 1 was written; layer 0 was edited meanwhile";
  }

  ASSERT_TRUE(Apply(APPLY_KEYS));
  EXPECT_EQ(Got(kA).code, mediaCode);
  EXPECT_EQ(Got(kB).events, Usages({'X'}));
  EXPECT_TRUE(Got(kC).events.empty()) << "the key's own function again";
  if (!older) {
    EXPECT_EQ(p.dwDirtyLayer, 0u);
  }
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{});
}

INSTANTIATE_TEST_SUITE_P(Models, HeldApply,
                         ::testing::Values(Model{"5001", 0x5001}, Model{"5002", 0x5002}, Model{"5004", 0x5004},
                                           Model{"50A0", 0x5005}, Model{"FA07", 0x5006}),
                         [](const ::testing::TestParamInfo<Model>& i) { return std::string("t") + i.param.token; });

}  // namespace
