// The band levels between capture and music thread: limiting, gain shaping, the three-frame average and
// the reads.
#include <gtest/gtest.h>

#include <thread>

#include "lighting/audio_levels.h"

namespace {

std::vector<int> Frame(int fill) { return std::vector<int>(kAudioBands, fill); }

std::vector<int> Avg(const CBandLevels& l, int n = kAudioBands) {
  std::vector<int> out(size_t(n), -1);
  l.GetData(n, out.data());
  return out;
}

class Levels : public ::testing::Test {
 protected:
  void SetUp() override {
    levels.SetBandCount(kAudioBands);
    levels.ResetBands();
  }
  // The same frame three times: the average is the shaped frame itself.
  void Steady(const std::vector<int>& f) {
    for (int i = 0; i < kMeterHistory; ++i) ASSERT_EQ(levels.SetData(0, f.data()), 1);
  }
  CBandLevels levels;
};

}  // namespace

TEST_F(Levels, LimitedToFullScale) {
  std::vector<int> f = Frame(50);
  f[3] = 150;
  f[4] = -20;
  Steady(f);
  const std::vector<int> a = Avg(levels);
  EXPECT_EQ(a[3], 100);
  EXPECT_EQ(a[4], 0);
  EXPECT_EQ(a[5], 50);
}

TEST_F(Levels, GainShaping) {
  struct Case {
    const char* name;
    bool autoGain;
    float gain;
    int level;
    int shaped;
  } cases[] = {
      {"auto, above the mean: × 1.8, capped", true, 1.0f, 60, 100},
      {"auto, above the mean", true, 1.0f, 52, 93},
      {"auto, below the mean: × 0.5", true, 1.0f, 40, 20},
      {"auto, at the mean: × 0.5", true, 1.0f, 50, 25},
      {"fixed 1.0", false, 1.0f, 40, 40},
      {"fixed 1.3", false, 1.3f, 50, 65},
      {"fixed 2.0, capped", false, 2.0f, 70, 100},
      {"fixed 0.5", false, 0.5f, 33, 16},
  };
  for (const Case& c : cases) {
    CBandLevels l;
    l.SetBandCount(kAudioBands);
    l.ResetBands();
    l.SetAutoGain(c.autoGain);
    l.SetGain(c.gain);
    std::vector<int> f = Frame(50);  // bands 0 to 9 give the mean 50
    f[15] = c.level;
    for (int i = 0; i < kMeterHistory; ++i) l.SetData(0, f.data());
    EXPECT_EQ(Avg(l)[15], c.shaped) << c.name;
  }
}

TEST_F(Levels, AverageOfTheLastThreeFrames) {
  for (int v : {30, 60, 90}) levels.SetData(0, Frame(v).data());
  EXPECT_EQ(Avg(levels)[7], 60);
  levels.SetData(0, Frame(0).data());
  EXPECT_EQ(Avg(levels)[7], 50);
  // A frame of 10 after a fresh start: (10 + 0 + 0) / 3.
  levels.ClearHistory();
  levels.SetData(0, Frame(10).data());
  EXPECT_EQ(Avg(levels)[7], 3);
}

TEST_F(Levels, Reads) {
  Steady(Frame(40));
  EXPECT_EQ(Avg(levels, 30), std::vector<int>(30, -1)) << "more than the band count: nothing copied";
  EXPECT_EQ(Avg(levels, 5), std::vector<int>(5, 40));
  levels.GetData(5, nullptr);
  EXPECT_EQ(levels.SetData(0, nullptr), 0);
  levels.ClearHistory();
  EXPECT_EQ(Avg(levels), std::vector<int>(kAudioBands, 0));
}

// A meter of fewer bands than a frame holds keeps only its own bands; one of 30 keeps the reset value (full
// scale) in the bands no frame reaches.
TEST(LevelsBands, FrameWiderOrNarrowerThanTheMeter) {
  CBandLevels eight;  // 8 bands at construction
  EXPECT_EQ(eight.GetBandCount(), 8);
  for (int i = 0; i < 3; ++i) eight.SetData(0, Frame(70).data());
  EXPECT_EQ(Avg(eight, 8), std::vector<int>(8, 70));
  EXPECT_EQ(Avg(eight, 9), std::vector<int>(9, -1));

  CBandLevels wide;
  wide.SetBandCount(kMaxMeterBands);
  wide.ResetBands();
  for (int i = 0; i < 3; ++i) wide.SetData(0, Frame(70).data());
  const std::vector<int> a = Avg(wide, kMaxMeterBands);
  EXPECT_EQ(a[22], 70);
  EXPECT_EQ(a[23], 100);
  EXPECT_EQ(a[29], 100);
}

// The capture thread stores while the music thread reads (clean under ThreadSanitizer).
TEST_F(Levels, StoreAndReadOnTwoThreads) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int v = 0;
    while (!stop) levels.SetData(0, Frame(v++ % 101).data());
  });
  for (int i = 0; i < 2000; ++i) {
    const std::vector<int> a = Avg(levels);
    for (int x : a) ASSERT_TRUE(x >= 0 && x <= 100);
  }
  stop = true;
  writer.join();
}
