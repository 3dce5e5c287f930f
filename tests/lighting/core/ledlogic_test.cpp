// The lighting pages' rules: effect lists, slider ranges, which controls an effect shows, and profile
// indexes that name no table row.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/config.h"
#include "foundation/langtext.h"
#include "lighting/ledlogic.h"

namespace {

class LedLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&gVar, 0, sizeof gVar);
    for (int i = 1; i <= kLedModeCount; ++i) tc_led_mode[i] = u"E" + std::u16string(1, char16_t(u'a' + i));
    tc_music[1] = u"Music";
  }
  void TearDown() override {
    for (auto& s : tc_led_mode) s.clear();
    tc_music[1].clear();
  }
  static std::vector<int> Values(const std::vector<EffectItem>& items) {
    std::vector<int> v;
    for (const EffectItem& it : items) v.push_back(it.value);
    return v;
  }
};

TEST_F(LedLogicTest, EffectListMaskAndEnd) {
  for (int i = 7; i <= kLedModeCount; ++i) tc_led_mode[i].clear();
  gVar.nLedMask = 1 << 3;
  gVar.bShowMusic = 1;
  int count = 0;
  EXPECT_EQ(Values(LightEffectItems(true, &count)), (std::vector<int>{0, 1, 2, 4, 5, 30}));
  EXPECT_EQ(count, 6);
  EXPECT_EQ(Values(LightEffectItems(false, &count)), (std::vector<int>{0, 1, 2, 4, 5}));
  tc_led_mode[6].clear();
  tc_led_mode[8] = u"late";
  EXPECT_EQ(Values(LightEffectItems(false, &count)), (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(count, 5);
  gVar.bShowMusic = 0;
  EXPECT_EQ(Values(LightEffectItems(true, &count)).back(), 4);
}

TEST_F(LedLogicTest, SliderRanges) {
  int lo = 0, hi = 0;
  gVar.nSpeedParam = 0x40501;
  SpeedRange(&lo, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 5);
  gVar.nSpeedParam = 0x40401;
  SpeedRange(&lo, &hi);
  EXPECT_EQ(hi, 4);
  SideRange(0x40004, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 4);
  SideRange(0x40001, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 4);
  EXPECT_EQ(BrightMax(), 0);
  const uint8_t ui[] = {0, 1, 2, 3, 4};
  std::memcpy(gVar.byLightUI, ui, sizeof ui);
  EXPECT_EQ(BrightMax(), 4);
  EXPECT_EQ(BrightText(3), 3);
  EXPECT_EQ(BrightText(200), 0);  // a stored position past the table reads its last entry
  EXPECT_FLOAT_EQ(GainOf(5), 1.0f);
  EXPECT_FLOAT_EQ(GainOf(15), 2.0f);
  EXPECT_FLOAT_EQ(GainOf(40), 2.0f);
}

TEST_F(LedLogicTest, SleepTexts) {
  tc_adv_str[28] = u"min";
  tc_adv_str[29] = u"never";
  EXPECT_EQ(SleepText(1), u"5 min");
  EXPECT_EQ(SleepText(2), u"10 min");
  EXPECT_EQ(SleepText(3), u"20 min");
  EXPECT_EQ(SleepText(4), u"never");
  tc_adv_str[28].clear();
  tc_adv_str[29].clear();
}

TEST_F(LedLogicTest, ShowFlags) {
  gVar.bRGBKb = 1;
  gVar.nGaoshouIndex = 1;
  // Rows as the description reader fills them: the hardware number twice, then options 1 to 5.
  const uint32_t row0[] = {1, 1, 1, 0, 1, 1, 0};
  const uint32_t row1[] = {2, 2, 1, 1, 0, 1, 0};
  std::memcpy(gVar.LedOpt[0], row0, sizeof row0);
  std::memcpy(gVar.LedOpt[1], row1, sizeof row1);
  EXPECT_EQ(LightShowFlags(0), (LedShow{true, false, false, true, false}));
  // The key-group effect: no speed or option, always the colour; brightness by its row.
  EXPECT_EQ(LightShowFlags(1), (LedShow{false, true, false, false, true}));
  gVar.bRGBKb = 0;
  EXPECT_FALSE(LightShowFlags(1).colour);
  // Indexes of no row show nothing instead of reading past the table.
  for (int bad : {-1, 24, 30, 1000}) EXPECT_EQ(LightShowFlags(bad), LedShow{}) << bad;
  const uint32_t side[] = {3, 3, 1, 1, 0, 0, 1};
  std::memcpy(gVar.SideLedOpt[2], side, sizeof side);
  EXPECT_EQ(SideShowFlags(2), (LedShow{true, true, false, false, true}));
  for (int bad : {-1, 8, 255}) EXPECT_EQ(SideShowFlags(bad), LedShow{}) << bad;
}

TEST_F(LedLogicTest, ProfileIndexes) {
  EXPECT_EQ(LedRow(23), 23);
  EXPECT_EQ(LedRow(30), -1);
  EXPECT_EQ(LedRow(-3), -1);
  EXPECT_EQ(SideRow(7), 7);
  EXPECT_EQ(SideRow(8), -1);
  EXPECT_EQ(GroupIndex(9), 9);
  EXPECT_EQ(GroupIndex(10), 0);
  EXPECT_EQ(GroupIndex(65535), 0);
  EXPECT_EQ(GroupBit(3), 8u);
  EXPECT_EQ(GroupBit(40), 1u);  // no shift past the word
  gVar.nGameGroupNum = 25;
  EXPECT_EQ(GroupCount(), 10);
  gVar.nGameGroupNum = -2;
  EXPECT_EQ(GroupCount(), 0);
}

}  // namespace
