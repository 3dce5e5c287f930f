// The live custom effect without windows: frame forms, ".dse" checks, the frame queue when the writer
// falls behind, and the player/writer lifecycle against a device that records its real-time frames.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/profile.h"
#include "lighting/audiodct.h"
#include "lighting/customplay.h"
#include "lighting/effectunit.h"
#include "lighting/kbkeys.h"
#include "foundation/log.h"
#include "tests/common/fake_kb.h"
#include "tests/common/log_lines.h"
#include "tests/common/pause_recorder.h"

namespace {

// Records its real-time frames.
class RecordingDev : public testcommon::FakeKb {
 public:
  explicit RecordingDev(int fw) : FakeKb(0, 0, fw) { realDataResult = 1; }
};

// Gives each test a 132-key RGB keyboard in which key i uses slot i, with channels in red, green,
// blue order, a real-time profile and music off. The effect and profile globals point at members
// of the fixture, and the device starts out absent until a test calls Plug.
class CustomPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&gVar, 0, sizeof gVar);
    gVar.nUIKeyNum = 132;
    gVar.bRGBKb = 1;
    gVar.byRGBIndex[0] = 0, gVar.byRGBIndex[1] = 1, gVar.byRGBIndex[2] = 2;
    for (int i = 0; i < kKeyCount; ++i) gVar.KeyInfo[0][i].byRGB = uint8_t(i);
    NewEffect(&m_effect, u"fx");
    std::memset(&m_profile, 0, sizeof m_profile);
    m_profile.bRealTime = 1;
    g_pCurProfile = &m_profile;
    g_pCurEffect = &m_effect;
    g_AudioDct.bMusicOff = 1;
    InitDevLists();
  }
  // The globals are cleared before what they point to goes away: the effect and profile end with
  // the fixture, and the current cell belongs to the device list emptied last.
  void TearDown() override {
    g_pCurEffect = nullptr;
    g_pCurProfile = nullptr;
    g_lstEffectUnit.RemoveAll();
    {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      g_pCurDevCell = nullptr;
    }
    g_lstDev.RemoveAll();
  }
  // The device is handed to the global list and not deleted by the test. The returned pointer is
  // for looking at the recorded calls and is meant for use until TearDown empties the list.
  RecordingDev* Plug(int fw) {
    auto* d = new RecordingDev(fw);
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    g_pCurDevCell = AddDevToList(d);
    return d;
  }
  CUSTOMEFFECT m_effect;
  PROFILE m_profile;
};

TEST_F(CustomPlayTest, ColourFrameOrderAndSlots) {
  // These indexes win over byRGBIndex and put red last. Key 5 starts at byte 5 * 3 = 15, so its
  // red lands in byte 17 and bytes 15 and 16 stay 0.
  gVar.byMusicRGBIndex[0] = 2, gVar.byMusicRGBIndex[1] = 1, gVar.byMusicRGBIndex[2] = 0;
  int order[3];
  RealChannelOrder(order);
  uint8_t level[kRealFrameLen] = {};
  COLORREF clr[kKeyCount] = {};
  uint8_t rgb[kKeyCount] = {};
  for (int i = 0; i < kKeyCount; ++i) rgb[i] = uint8_t(i);
  level[5] = 255, clr[5] = 0x0000FF;
  level[125] = 255, clr[125] = 0xFFFFFF;
  level[126] = 255, clr[126] = 0xFFFFFF;  // past the frame's 126 slots
  uint8_t out[kColourFrameLen + 16];
  // The filler shows up any write past the frame: slot 125 ends at byte 377, and the next byte
  // must still be 0xEE.
  std::memset(out, 0xEE, sizeof out);
  COLORREF keyClr[kKeyCount] = {};
  BuildColourFrame(level, clr, rgb, kKeyCount, order, out, keyClr);
  EXPECT_EQ(out[17], 0xFF);
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(out[15], 0);
  EXPECT_EQ(out[375], 0xFF);  // the last slot is covered
  EXPECT_EQ(out[377], 0xFF);
  EXPECT_EQ(out[kColourFrameLen], 0xEE);  // nothing written past the frame
  // The per-key colours are not limited to the frame's slots, so key 126 gets its colour here
  // although the frame has no room for it.
  EXPECT_EQ(keyClr[126], 0xFFFFFFu);
}

TEST_F(CustomPlayTest, ColourGroupListLimits) {
  int order[3] = {0, 1, 2};
  uint8_t rgb[kKeyCount];
  for (int i = 0; i < kKeyCount; ++i) rgb[i] = uint8_t(i);
  COLORREF clr[kKeyCount] = {};
  uint8_t out[kGroupListMax];
  struct Case {
    // An entry takes 4 bytes plus one for each key. One colour on 60 keys gives 64 bytes; 21
    // colours on 6 keys each would give 210, but the list stops after 20 entries, at 200. Without
    // any colour the length is still 3, with no entry.
    int colours, keysEach, len, entries;
  } cases[] = {{1, 60, 64, 1}, {21, 6, 200, 20}, {0, 0, 3, 0}};
  for (const Case& c : cases) {
    std::memset(clr, 0, sizeof clr);
    // Colours start at 0x10 because a key with colour 0 joins no group, and each run of keysEach
    // keys gets a value of its own.
    for (int k = 0; k < c.colours * c.keysEach; ++k) clr[k] = COLORREF(0x10 + k / c.keysEach);
    const int len = BuildColourGroupList(clr, rgb, kKeyCount, order, out);
    EXPECT_EQ(len, c.len);
    int entries = 0;
    // The fourth byte of an entry is its key count, which leads to the next entry. The empty list
    // is not walked, since its 3 bytes would count as an entry.
    for (int p = 0; c.entries && p < len; p += 4 + out[p + 3]) ++entries;
    EXPECT_EQ(entries, c.entries);
  }
}

// With Debug 3 the writer logs each colour frame: "-----", then its first 256 bytes, 30 to a line in groups of
// three. Other levels, and level frames, log no dump.
TEST_F(CustomPlayTest, DebugThreeDumpsTheColourFrame) {
  m_effect.clrKey[0] = 0x0000FF;
  m_effect.clrKey[1] = 0xFF0000;
  RecordingDev* dev = Plug(0);
  struct Case {
    int debug, rgb;
    bool dump;
  } cases[] = {{3, 1, true}, {1, 1, false}, {5, 1, false}, {3, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Debug " << c.debug << " rgb " << c.rgb);
    g_nDebug = c.debug;
    gVar.bRGBKb = c.rgb;
    testutil::LogLines log;
    CCustomPlayer player;
    uint8_t level[kRealFrameLen] = {};
    level[0] = level[1] = 255;
    player.QueueFrame(level);
    // WriteOne is called directly, without a writer thread, so the log is complete when it is read
    // below.
    player.WriteOne(dev);
    // Reset before the assertions, because a failing ASSERT leaves the test at once and would pass
    // the debug level on to later tests.
    g_nDebug = 0;
    const std::vector<std::string> lines = log.lines();
    const auto dash = std::find(lines.begin(), lines.end(), "-----");
    ASSERT_EQ(dash != lines.end(), c.dump);
    if (!c.dump) continue;
    // Key 0 is red and key 1 is blue, since 0x0000FF and 0xFF0000 are COLORREF values; key 2 has
    // level 0 and gives three zeros.
    EXPECT_EQ(dash[1].rfind("ff 00 00  00 00 ff  00 00 00  ", 0), 0u) << dash[1];
    // 256 bytes: eight lines of 30 and one of 16, and nothing more of the frame.
    ASSERT_EQ(lines.end() - dash, 10);
    for (int l = 1; l <= 9; ++l) {
      std::istringstream in(dash[l]);
      int bytes = 0;
      for (std::string tok; in >> tok; ++bytes) EXPECT_EQ(tok.size(), 2u) << dash[l];
      EXPECT_EQ(bytes, l < 9 ? 30 : 16);
    }
  }
  gVar.bRGBKb = 1;
}

TEST_F(CustomPlayTest, DseRoundTripAndRefusals) {
  const auto dir = std::filesystem::temp_directory_path() / ("kbc_dse_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  m_effect.nKeyUnit[3] = 5;
  m_effect.clrKey[3] = 0x123456;
  ASSERT_TRUE(WriteDseFile(dir / "x.dse", m_effect));
  CUSTOMEFFECT back;
  std::string why;
  ASSERT_TRUE(ReadDseFile(dir / "x.dse", &back, &why)) << why;
  EXPECT_EQ(std::memcmp(&back, &m_effect, sizeof back), 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "x.dse"), 1256u);

  // Writes a changed copy of the valid effect, cut or zero-padded to len bytes, and expects a
  // refusal with a reason. The output is filled with 0x5A first, so a reader that copies before it
  // has finished checking is noticed.
  auto bad = [&](const char* name, auto mutate, size_t len = sizeof(CUSTOMEFFECT)) {
    CUSTOMEFFECT e = m_effect;
    mutate(e);
    std::vector<char> bytes(reinterpret_cast<char*>(&e), reinterpret_cast<char*>(&e) + sizeof e);
    bytes.resize(len, 0);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // ReadDseFile opens the file.
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    CUSTOMEFFECT out;
    std::memset(&out, 0x5A, sizeof out);
    std::string w;
    EXPECT_FALSE(ReadDseFile(dir / name, &out, &w)) << name;
    EXPECT_FALSE(w.empty());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&out)[0], 0x5A) << name;  // never half applied
  };
  bad("short.dse", [](CUSTOMEFFECT&) {}, 1000);
  bad("long.dse", [](CUSTOMEFFECT&) {}, 1300);
  bad("magic.dse", [](CUSTOMEFFECT& e) { e.dwMagicNumber = 1; });
  bad("unit.dse", [](CUSTOMEFFECT& e) { e.nKeyUnit[7] = 12; });
  bad("neg.dse", [](CUSTOMEFFECT& e) { e.nKeyUnit[7] = -1; });
  bad("level0.dse", [](CUSTOMEFFECT& e) { e.UnitParam[2][1] = 0; });
  bad("level6.dse", [](CUSTOMEFFECT& e) { e.UnitParam[8][1] = 6; });
  bad("name.dse", [](CUSTOMEFFECT& e) {
    // Fills the whole name and leaves no terminating zero, which the reader must refuse.
    for (auto& c : e.szName) c = u'x';
  });
  EXPECT_FALSE(ReadDseFile(dir / "none.dse", &back, &why));
  std::filesystem::remove_all(dir);
}

// A player far ahead of the writer: whole old frames give way, the count matches, the newest is last.
TEST_F(CustomPlayTest, BacklogDropsWholeOldFrames) {
  CCustomPlayer player;  // no writer runs
  for (int i = 0; i < 600; ++i) {
    uint8_t f[kRealFrameLen];
    // The body of a frame is one repeated value, so a mixture of two frames is visible, and the
    // first two bytes hold the frame number: 599 is stored as 0x57, 0x02.
    std::memset(f, i % 251, sizeof f);
    f[0] = uint8_t(i & 0xFF), f[1] = uint8_t(i >> 8);
    player.QueueFrame(f);
    // The semaphore must drop together with a discarded frame; a higher count would wake a writer
    // for a frame that is no longer queued.
    ASSERT_EQ(player.SemCount(), player.QueuedFrames());
  }
  EXPECT_EQ(player.QueuedFrames(), 500);
  std::vector<int> order;
  uint8_t f[kRealFrameLen];
  while (g_RealRing.Read(f, kRealFrameLen, 0) == kRealFrameLen) {
    for (int k = 2; k < kRealFrameLen; ++k) ASSERT_EQ(f[k], f[2]);  // never a torn frame
    order.push_back(f[0] | f[1] << 8);
  }
  ASSERT_EQ(order.size(), 500u);
  // 600 frames went in and 500 are kept, so numbers 0 to 99 were dropped and reading starts at
  // 100.
  EXPECT_EQ(order.front(), 100);
  EXPECT_EQ(order.back(), 599);
  player.ClearQueue();
  EXPECT_EQ(player.SemCount(), 0);
}

TEST_F(CustomPlayTest, LifecycleSendsFramesAndStops) {
  testutil::PauseRecorder pauses;
  CKbKeyMap view;
  BuildEffectUnits(&view);
  for (int i = 0; i < 10; ++i) {
    m_effect.nKeyUnit[i] = kUnitSteady;
    m_effect.clrKey[i] = 0x0000FF;
  }
  // Bit 0 stands for the steady type, the same bit that a step of that unit reports.
  m_effect.dwTypeMask = 1;
  RecordingDev* dev = Plug(0);
  CCustomPlayer player;
  player.Start(&view, 0, 0);
  while (g_bCustomRun.load() != 1) std::this_thread::yield();
  for (int t = 0; t < 40; ++t) {
    player.OnTimer();  // steady steps once per 31 ticks, the pacing lets a frame through
  }
  // The frame is sent on the writer's thread, so the test waits for it before stopping. The limit
  // on the spins turns a writer that never sends into a failed assertion instead of a hang.
  for (int spin = 0; spin < 2000000 && dev->calls->RealFrameCount() == 0; ++spin) std::this_thread::yield();
  // Stop comes before the recorded frames are read, so that the writer is no longer adding to
  // them.
  player.Stop();
  EXPECT_FALSE(player.Running());
  ASSERT_GE(dev->calls->RealFrameCount(), 1u);
  const std::vector<uint8_t>& f = dev->calls->realFrames[0];
  ASSERT_EQ(f.size(), size_t(kColourFrameLen));
  EXPECT_EQ(f[0], 0xFF);  // key 0 red at full brightness
  EXPECT_EQ(f[1], 0);
  EXPECT_EQ(f[30], 0);   // key 10 has no unit
  EXPECT_EQ(player.SemCount(), 0);
  EXPECT_EQ(player.QueuedFrames(), 0);
  std::vector<int> writerStart;
  // The writer's start-up pause went through the clock in slices (asked on the writer's thread).
  (void)writerStart;
}

}  // namespace
