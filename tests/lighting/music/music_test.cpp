// The music thread's polls against simulated keyboards with the shipped descriptions and scripts: each
// mode's frame for given band levels, the three frame forms, silence, settings changes, and the thread's
// life against a keyboard that goes away.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/kbdesc.h"
#include "foundation/log.h"
#include "lighting/audio_levels.h"
#include "lighting/audiodct.h"
#include "lighting/customplay.h"
#include "lighting/kbkeys.h"
#include "lighting/music.h"
#include "platform/msgbox.h"
#include "sim/sim_3632.h"
#include "sim/sim_t8kb.h"
#include "sim/sim_zykb.h"
#include "tests/lighting/music/music_fixture.h"

namespace {

class MusicTest : public musictest::MusicSimTest {
 protected:
  // The keyboard and the music thread over its key table.
  CHidDev* Open(const std::string& token) {
    CHidDev* dev = OpenKeyboard(token);
    if (!dev) return nullptr;
    levels = std::make_shared<CBandLevels>();
    levels->SetBandCount(kAudioBands);
    music = std::make_unique<CMusicThread>(levels, &view, 0);
    music->SetTickFn([this] { return tick; });
    music->Setup();
    return dev;
  }
  // Colour of the key with that code in the colour frame the keyboard took (channel order undone).
  uint32_t Sent(const std::vector<uint8_t>& f, int vk) const {
    const int slot = GetKeySlotByVk(vk);
    if (slot < 0) return 0xDEAD;
    const int r = gVar.KeyInfo[0][slot].byRGB;
    if (size_t(3 * r + 2) >= f.size()) return 0xDEAD;
    const uint8_t* o = gVar.byMusicRGBIndex[0] || gVar.byMusicRGBIndex[1] || gVar.byMusicRGBIndex[2]
                           ? gVar.byMusicRGBIndex
                           : gVar.byRGBIndex;
    return uint32_t(f[size_t(3 * r + o[0])]) | uint32_t(f[size_t(3 * r + o[1])]) << 8 |
           uint32_t(f[size_t(3 * r + o[2])]) << 16;
  }
  std::vector<uint8_t> Real3632() const { return sims.Zy("5001")->MusicFrame(); }
  bool PollWith(std::vector<int> lv, CHidDev* dev) {
    lv.resize(kAudioBands);
    return music->Poll(lv.data(), kAudioBands, dev);
  }

  std::shared_ptr<CBandLevels> levels;
  uint32_t tick = 1000;
};

TEST(MusicMath, LevelToGroupsAndScaling) {
  struct Row {
    int level, n, groups, rem;
  } rows[] = {{50, 4, 2, 0}, {55, 4, 3, 5}, {100, 4, 4, 0}, {1, 4, 0, 0}, {0, 0, 0, 0}, {70, 0, 0, 0}, {75, 4, 3, 0}};
  for (const Row& r : rows) {
    int rem = -1;
    EXPECT_EQ(LevelToGroups(r.level, r.n, &rem), r.groups) << r.level << " of " << r.n;
    EXPECT_EQ(rem, r.rem) << r.level << " of " << r.n;
  }
  EXPECT_EQ(ScaleColorBy(255, 0xFFFFFF, 50), 0x323232u);
  EXPECT_EQ(ScaleColorBy(100, 0xFFFF00, 45), 0x727200u);
  EXPECT_EQ(ScaleColorBy(0, 0xFFFFFF, 50), 0u);  // no division by zero
}

// Wired keyboard of firmware type 0 with RGB: the 378-byte colour frame, index gVar.bRGBKb.
TEST_F(MusicTest, ModesOnTheColourFrame) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->m_nFW, 0);
  ASSERT_TRUE(gVar.bRGBKb);
  struct Row {
    const char* what;
    int mode, option, level;
    std::vector<int> lv;
    int polls;
    std::vector<std::pair<int, uint32_t>> keys;  // code, colour sent
  } rows[] = {
      // Bar 1 ("1,q,a,z,win") takes band 2; bar 0 (Esc ...) takes band 1.
      {"bars", 0, 0, 4, {0, 0, 100}, 1, {{0x1B, 0}, {'1', 0xFFFFFF}, {'Q', 0xFFFFFF}, {'2', 0}}},
      // First paoma row Esc, 1 .. 0, -, =, Back: half of 14 keys at band 1 = 50.
      {"rows", 2, 0, 4, {0, 50}, 1, {{0x1B, 0xFFFFFF}, {'6', 0xFFFFFF}, {'7', 0}, {8, 0}}},
      {"rows, brightness 2", 2, 0, 2, {0, 100}, 1, {{0x1B, 0x323232}, {8, 0x323232}}},
      {"level 45, palette", 3, 1, 4, {0, 0, 45}, 1, {{0x1B, 0x727200}, {'A', 0x727200}}},
      {"level 65, palette", 3, 1, 4, {0, 0, 65}, 1, {{0x1B, 0x00A5A5}}},
      {"level 95, palette", 3, 1, 4, {0, 0, 95}, 1, {{0x1B, 0x0000F2}}},
      {"level from band 12", 3, 0, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, 1, {{0x1B, 0xFFFFFF}}},
      {"happy bars", 6, 0, 4, {0, 100, 0}, 1, {{'O', 0xFFFFFF}, {'9', 0xFFFFFF}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_AudioDct.nMusicMode = r.mode;
    g_AudioDct.bOption = r.option;
    g_AudioDct.nMusicLevel = r.level;
    for (int i = 0; i < r.polls; ++i) EXPECT_TRUE(PollWith(r.lv, dev));
    const std::vector<uint8_t> f = Real3632();
    ASSERT_GE(f.size(), 378u);
    EXPECT_TRUE(sims.Zy("5001")->MusicHasColour());
    for (const auto& [vk, clr] : r.keys) EXPECT_EQ(Sent(f, vk), clr) << std::hex << "key 0x" << vk;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MusicTest, HeldLevelsFallInSteps) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  g_AudioDct.nMusicMode = 1;
  EXPECT_TRUE(PollWith({0, 80}, dev));
  const int n = music->m_script.nGroups;
  ASSERT_GT(n, 0);
  // The flower's lit groups follow 75, 70, 65 after a drop to 20.
  for (int held : {75, 70, 65}) {
    EXPECT_TRUE(PollWith({0, 20}, dev));
    int lit = 0;
    for (int g = 0; g < n; ++g) {
      const int slot = GetKeySlotByVk(int(music->m_script.Group[g].dwVk[0]));
      if (slot >= 0 && music->m_clrKeys[slot]) lit = g + 1;
    }
    EXPECT_EQ(lit, LevelToGroups(held, n, nullptr)) << held;
  }
  // Mode 3's held level falls by 10 when the level drops.
  g_AudioDct.nMusicMode = 3;
  g_AudioDct.bOption = 1;
  EXPECT_TRUE(PollWith({0, 0, 90}, dev));
  EXPECT_TRUE(PollWith({0, 0, 10}, dev));
  EXPECT_EQ(music->m_nMusicPeak, 80);
}

TEST_F(MusicTest, LevelFrameWithoutRgb) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  gVar.bRGBKb = 0;
  g_AudioDct.nMusicMode = 2;
  g_AudioDct.clrMusic = 0x000001;  // any colour counts
  EXPECT_TRUE(PollWith({0, 100}, dev));
  std::vector<uint8_t> f = Real3632();
  ASSERT_GE(f.size(), 126u);
  f.resize(126);
  EXPECT_FALSE(sims.Zy("5001")->MusicHasColour());
  const int esc = gVar.KeyInfo[0][GetKeySlotByVk(0x1B)].byRGB;
  const int a = gVar.KeyInfo[0][GetKeySlotByVk('A')].byRGB;
  EXPECT_EQ(f[size_t(esc)], 0xFA);
  EXPECT_EQ(f[size_t(a)], 0);
  // Mode 3 lights every byte.
  g_AudioDct.nMusicMode = 3;
  EXPECT_TRUE(PollWith({0, 0, 5}, dev));
  f = Real3632();
  f.resize(126);
  EXPECT_EQ(std::count(f.begin(), f.end(), 0xFA), 126);
}

TEST_F(MusicTest, KeysPastTheFrameAreSkipped) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  const int slot = GetKeySlotByVk(0x1B);
  gVar.KeyInfo[0][slot].byRGB = 200;  // past the 126 slots of the frame
  g_AudioDct.nMusicMode = 2;
  EXPECT_TRUE(PollWith({0, 100}, dev));
  EXPECT_EQ(music->m_clrKeys[slot], 0xFFFFFFu);  // lit (the list form names it)
  EXPECT_GE(Real3632().size(), 378u);
}

TEST_F(MusicTest, SilenceResendsEveryEighthPollAndAsksToLeave) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  int idle = 0;
  music->SetIdleFn([&] { ++idle; });
  g_AudioDct.nMusicMode = 3;
  EXPECT_TRUE(PollWith({0, 0, 50}, dev));
  int sent = 0;
  for (int i = 0; i < 100; ++i) sent += PollWith({}, dev);
  EXPECT_EQ(sent, 100);  // the first 100 silent polls draw
  sent = 0;
  for (int i = 0; i < 64; ++i) sent += PollWith({}, dev);
  EXPECT_EQ(sent, 8);
  EXPECT_EQ(idle, 0);
  tick += kMusicIdleMs;
  PollWith({}, dev);
  PollWith({}, dev);
  EXPECT_EQ(idle, 2);
  // Sound stops the clock.
  PollWith({0, 0, 50}, dev);
  for (int i = 0; i < 110; ++i) PollWith({}, dev);
  EXPECT_EQ(idle, 2);
}

TEST_F(MusicTest, SettingsChangesKeepOrReloadTheScripts) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  g_AudioDct.nMusicMode = 0;
  g_AudioDct.bOption = 1;
  for (int i = 0; i < 6; ++i) PollWith({0, 100, 100}, dev);
  const MUSICSCRIPT before = music->m_script;
  COLORREF palette[kKeyCount];
  std::memcpy(palette, music->m_clrMusicKey, sizeof palette);
  EXPECT_NE(std::count(std::begin(palette), std::end(palette), 0u), kKeyCount);  // a palette step ran
  g_AudioDct.clrMusic = 0x123456;
  PollWith({0, 100, 100}, dev);
  EXPECT_EQ(std::memcmp(palette, music->m_clrMusicKey, sizeof palette), 0);
  EXPECT_EQ(std::memcmp(&before, &music->m_script, sizeof before), 0);
  g_AudioDct.nMusicMode = 4;
  PollWith({0, 100, 100}, dev);
  EXPECT_EQ(std::count(std::begin(music->m_clrMusicKey), std::end(music->m_clrMusicKey), 0u), kKeyCount);
  EXPECT_NE(std::memcmp(&before, &music->m_script, sizeof before), 0);  // phases from the start
}

TEST_F(MusicTest, ModesThatDrawOnSomePollsAndTheirPace) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  struct Row {
    int mode;
    std::vector<bool> sends;
  } rows[] = {{4, {false, true, false, true}}, {7, {false, true, false, true}}, {5, {false, false, false, true}}};
  for (const Row& r : rows) {
    g_AudioDct.nMusicMode = r.mode;
    std::vector<bool> got;
    for (size_t i = 0; i < r.sends.size(); ++i) got.push_back(PollWith({0, 10, 10}, dev));
    EXPECT_EQ(got, r.sends) << "mode " << r.mode;
  }
  // Every mode pauses between polls, mode 9 on firmware type 0 too.
  g_AudioDct.nMusicMode = 9;
  EXPECT_EQ(music->PollPause(0), kMusicTypeZeroMs);
  gVar.nMusicInter = 0;
  EXPECT_EQ(music->PollPause(1), 10);
}

TEST_F(MusicTest, WaveAndRipplesLightKeys) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  ASSERT_GE(music->m_nKeyH, 2);
  g_AudioDct.nMusicMode = 9;
  EXPECT_TRUE(PollWith({0, 60}, dev));
  EXPECT_GT(std::count_if(std::begin(music->m_clrKeys), std::end(music->m_clrKeys), [](COLORREF c) { return c; }), 5);
  // A peak of band 1 starts a ripple that grows on every poll.
  g_AudioDct.nMusicMode = 5;
  PollWith({0, 40}, dev);
  PollWith({0, 90}, dev);
  int lit = 0;
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(PollWith({0, 80}, dev));
    lit += int(std::count_if(std::begin(music->m_clrKeys), std::end(music->m_clrKeys), [](COLORREF c) { return c; }));
  }
  EXPECT_GT(lit, 0);
}

// Wired keyboard of another firmware type with its own handle: colour frame, index 0.
TEST_F(MusicTest, OtherFirmwareSendsTheColourFrame) {
  CHidDev* dev = Open("5002");
  ASSERT_TRUE(dev);
  ASSERT_NE(dev->m_nFW, 0);
  g_AudioDct.nMusicMode = 2;
  EXPECT_TRUE(PollWith({0, 100}, dev));
  const std::vector<uint8_t> f = sims.T8("5002")->RealData();
  ASSERT_GE(f.size(), 378u);
  EXPECT_EQ(Sent(f, 0x1B), 0xFFFFFFu);
  EXPECT_EQ(Sent(f, 'A'), 0u);
  // A busy keyboard is left alone.
  dev->m_bBusy = 1;
  sims.T8("5002")->ClearLog();
  EXPECT_FALSE(PollWith({0, 100}, dev));
  dev->m_bBusy = 0;
  // Music off: nothing goes out.
  g_AudioDct.bMusicOff = 1;
  EXPECT_FALSE(PollWith({0, 100}, dev));
}

// Firmware type 3 without a receiver transport: the lists through the keyboard's own handle.
TEST_F(MusicTest, ListFormsOnTypeThree) {
  CHidDev* dev = Open("5004");
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->m_nFW, 3);
  sim::Sim3632* kb = sims.S3632("5004");
  int order[3];
  RealChannelOrder(order);
  const int esc = gVar.KeyInfo[0][GetKeySlotByVk(0x1B)].byRGB;
  // One entry: clrMusic, the count, the RGB indexes of the lit keys (row 0 at band 1 = 100).
  g_AudioDct.nMusicMode = 2;
  g_AudioDct.clrMusic = 0x0000FF;
  EXPECT_TRUE(PollWith({0, 100}, dev));
  std::vector<uint8_t> l = kb->RealData();
  ASSERT_GE(l.size(), 5u);
  EXPECT_EQ(kb->RealIndex(), 1);
  EXPECT_EQ(l[size_t(order[0])], 0xFF);
  EXPECT_EQ(l[size_t(order[1])], 0);
  EXPECT_EQ(l.size(), size_t(4 + l[3]));
  EXPECT_EQ(l[4], esc);
  // Mode 3: the fill colour, index 2.
  g_AudioDct.nMusicMode = 3;
  g_AudioDct.bOption = 1;
  EXPECT_TRUE(PollWith({0, 0, 95}, dev));
  l = kb->RealData();
  EXPECT_EQ(kb->RealIndex(), 2);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[size_t(order[0])], 0xFF);  // red above 90
  // Palette on, nothing lit: the empty group list, 3 zero bytes with index 2.
  g_AudioDct.nMusicMode = 2;
  EXPECT_TRUE(PollWith({1}, dev));
  EXPECT_EQ(kb->RealData(), std::vector<uint8_t>(3, 0));
  EXPECT_EQ(kb->RealIndex(), 2);
}

TEST_F(MusicTest, ThreadPollsAndStopsBeforeTheLevelsGo) {
  CHidDev* dev = Open("5001");
  ASSERT_TRUE(dev);
  g_AudioDct.nMusicMode = 3;
  music = std::make_unique<CMusicThread>(levels, &view, 0);
  std::atomic<int> pauses{0};
  music->SetPauseFn([&](int ms) {
    ++pauses;
    plat::SteadyDelayMs(ms == kMusicStartMs ? 1 : ms);
  });
  const int lv[kAudioBands] = {0, 0, 70};
  for (int i = 0; i < 3; ++i) levels->SetData(0, lv);
  music->Start();
  disc::WaitFor([&] { return Real3632().size() >= 378; }, 5000);
  EXPECT_GE(Real3632().size(), 378u);
  music->Stop();
  EXPECT_FALSE(music->Running());
  EXPECT_GT(pauses.load(), 1);
  music.reset();
  levels.reset();
}

}  // namespace
