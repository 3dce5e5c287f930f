// Frame thinning, RGB565 conversion and the wire bounds of a burn.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "screen/burn_frames.h"

using namespace screen;

namespace {

std::vector<int> Range(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(BurnPlanTest, ThinningTable) {
  struct Case {
    int n, delay, drawTime;
    std::vector<int> frames;
    int announce, finish;
    bool notOptimized;
  } cases[] = {
      {6, 10, 25, Range(6), 0, 10, false},                          // fewer than 7 frames
      {20, 10, 25, {0, 3, 5, 8, 11, 14, 16, 19}, 0, 10, false},     // 200 / 25 = 8, step 19/7
      {10, 2, 25, Range(10), 0, 2, true},                           // 20 < 25
      {30, 40, 25, Range(30), 15, 40, false},                       // delay not below the draw time
      {7, 24, 25, {0, 1, 2, 4, 5, 6}, 0, 24, false},                // 168 / 25 = 6
      {0, 10, 25, {}, 0, 10, false},
      {8, 25, 25, Range(8), 0, 25, false},                          // equal: no thinning
      {12, 5, 0, Range(12), 5, 5, false},                           // no draw time given
  };
  for (const Case& c : cases) {
    const BurnPlan p = PlanBurn(c.n, c.delay, c.drawTime);
    EXPECT_EQ(p.frames, c.frames) << c.n << " frames at " << c.delay;
    EXPECT_EQ(p.announceDelay, c.announce) << c.n << " frames at " << c.delay;
    EXPECT_EQ(p.finishDelay, c.finish) << c.n << " frames at " << c.delay;
    EXPECT_EQ(p.notOptimized, c.notOptimized) << c.n << " frames at " << c.delay;
  }
}

TEST(BurnPlanTest, NumbersAreHeldToTheirWireWidths) {
  // A delay beyond 16 bits and a negative one.
  EXPECT_EQ(PlanBurn(3, 70000, 25).finishDelay, 65535);
  EXPECT_EQ(PlanBurn(3, 70000, 25).announceDelay, 65535 - 25);
  EXPECT_EQ(PlanBurn(3, -5, 25).finishDelay, 0);
  // Frame indexes are one byte: at most 256 frames go out, numbered 0..255.
  const BurnPlan big = PlanBurn(512, 100, 25);
  EXPECT_EQ(big.frames.size(), 256u);
  EXPECT_EQ(big.frames.back(), 255);
  EXPECT_TRUE(big.capped);
  EXPECT_EQ(PlanBurn(900, 100, 25).frames.size(), 256u);
  EXPECT_FALSE(PlanBurn(256, 100, 25).capped);
  // The announcement's head byte keeps index and mode in their bits.
  EXPECT_EQ(GifParamHead(0, 1), 0x40);
  EXPECT_EQ(GifParamHead(63, 2), 0xBF);
  EXPECT_EQ(GifParamHead(64, 4), 0x00);
}

TEST(BurnPlanTest, PickFrameIndices) {
  int out[512];
  ASSERT_EQ(PickFrameIndices(4, 9, out), 4);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 3, 6, 9}));
  ASSERT_EQ(PickFrameIndices(5, 9, out), 5);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{0, 2, 5, 7, 9}));
  ASSERT_EQ(PickFrameIndices(1, 9, out), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(PickFrameIndices(0, 9, out), 0);
  EXPECT_EQ(PickFrameIndices(11, 9, out), 0);
  EXPECT_EQ(PickFrameIndices(513, 600, out), 0);
  ASSERT_EQ(PickFrameIndices(10, 9, out), 10);
  EXPECT_EQ(std::vector<int>(out, out + 10), Range(10));
}

TEST(BurnPlanTest, PageSizeFallsBackTo512) {
  EXPECT_EQ(ScreenPageSize(0), 512);
  EXPECT_EQ(ScreenPageSize(-4), 512);
  EXPECT_EQ(ScreenPageSize(1024), 1024);
  EXPECT_EQ(ScreenPageSize(256), 256);
}

TEST(Rgb565Test, KnownPixels) {
  QImage img(7, 2, QImage::Format_ARGB32);
  const QRgb row0[7] = {qRgb(255, 255, 255), qRgb(255, 0, 0),  qRgb(0, 255, 0),     qRgb(0, 0, 255),
                        qRgb(0, 0, 0),       qRgb(8, 4, 8),    qRgba(7, 3, 7, 0)};
  for (int x = 0; x < 7; ++x) {
    img.setPixel(x, 0, row0[x]);
    img.setPixel(x, 1, qRgb(0x12, 0x34, 0x56));
  }
  const std::vector<uint8_t> b = ConvertToRgb565(img);
  ASSERT_EQ(b.size(), 7u * 2 * 2);
  const std::vector<uint8_t> first(b.begin(), b.begin() + 14);
  EXPECT_EQ(first, (std::vector<uint8_t>{0xFF, 0xFF, 0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0x00, 0x00,
                                         0x08, 0x21,  // lowest bit of each channel
                                         0x00, 0x00}));  // below each step, alpha ignored
  // 0x12 0x34 0x56 -> R 00010 G 001101 B 01010 = 0x11AA, rows top to bottom.
  EXPECT_EQ(b[14], 0x11);
  EXPECT_EQ(b[15], 0xAA);
  EXPECT_EQ(b[26], 0x11);
  EXPECT_EQ(b[27], 0xAA);
  // Other formats convert the same way; nothing for no image.
  EXPECT_EQ(ConvertToRgb565(img.convertToFormat(QImage::Format_RGB888)), b);
  EXPECT_TRUE(ConvertToRgb565(QImage()).empty());
}
