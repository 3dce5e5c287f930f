// Bounded decoding of imported pictures and GIFs.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "screen/gif_writer.h"
#include "screen/image_io.h"

namespace fs = std::filesystem;
using namespace screen;

namespace {

// Builds GIFs in memory, and a few files on disk, and decodes them under various ImageLimits. When
// the frame count or total pixel limit is reached, or the data ends early, the frames read so far
// are kept and truncated is set. A picture whose side, area or file size is over the limit yields
// no frames at all. Frame i is filled with red i * 20, which lets a test tell which frame it got.
std::vector<uint8_t> MakeGif(int w, int h, int frames) {
  GifWriter g;
  g.width = w;
  g.height = h;
  g.delay = 7;
  g.SetFileName("unused.gif");
  for (int i = 0; i < frames; ++i) {
    QImage f(w, h, QImage::Format_ARGB32);
    f.fill(qRgb(i * 20, 0, 0));
    g.AddFrame(f);
  }
  return g.Encode();
}

// A GIF header of the given canvas with nothing after it but the trailer.
std::vector<uint8_t> EmptyCanvas(int w, int h) {
  // Width and height are stored low byte first: 300 would be 0x2C, 0x01. The three zeros after
  // them end the screen header and announce no colour table.
  return {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0x3B};
}

}  // namespace

TEST(ImageIoTest, GifLimits) {
  const std::vector<uint8_t> g = MakeGif(12, 8, 10);
  Animation all = DecodeGif(g.data(), g.size(), ImageLimits{});
  ASSERT_EQ(all.frames.size(), 10u);
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(qRed(all.frames[9].pixel(0, 0)), 180);

  struct Case {
    const char* what;
    // One value is tightened in each row. A frame has 12 * 8 = 96 pixels, so a limit of 95 refuses
    // it, while a total of 288 admits exactly three; a side limit of 11 is one short of the width.
    ImageLimits limits;
    size_t frames;
  } cases[] = {
      {"frame count", {4096, 4096LL * 4096, 4, 64LL << 20, 256LL << 20}, 4},
      {"total pixels", {4096, 4096LL * 4096, 1024, 12 * 8 * 3, 256LL << 20}, 3},
      {"side", {11, 4096LL * 4096, 1024, 64LL << 20, 256LL << 20}, 0},
      {"frame pixels", {4096, 95, 1024, 64LL << 20, 256LL << 20}, 0},
      {"file bytes", {4096, 4096LL * 4096, 1024, 64LL << 20, 16}, 0},
  };
  for (const Case& c : cases) {
    const Animation a = DecodeGif(g.data(), g.size(), c.limits);
    EXPECT_EQ(a.frames.size(), c.frames) << c.what;
    // For the rows without frames the flag is left open.
    if (c.frames) {
      EXPECT_TRUE(a.truncated) << c.what;
    }
  }
}

TEST(ImageIoTest, BrokenGifs) {
  const std::vector<uint8_t> g = MakeGif(12, 8, 3);
  // Cut in the middle of the last frame: the frames before it stay.
  const Animation cut = DecodeGif(g.data(), g.size() - 12, ImageLimits{});
  // Two or three are both accepted, as the damaged last frame may be kept or dropped.
  EXPECT_GE(cut.frames.size(), 2u);
  EXPECT_TRUE(cut.truncated);
  // A huge canvas is refused before any buffer is made for it.
  const std::vector<uint8_t> huge = EmptyCanvas(65535, 65535);
  EXPECT_TRUE(DecodeGif(huge.data(), huge.size(), ImageLimits{}).frames.empty());
  const std::vector<uint8_t> zero = EmptyCanvas(0, 5);
  EXPECT_TRUE(DecodeGif(zero.data(), zero.size(), ImageLimits{}).frames.empty());
  // Five bytes, one short of a full GIF signature.
  const uint8_t junk[] = {'G', 'I', 'F', '8', '7'};
  EXPECT_TRUE(DecodeGif(junk, sizeof junk, ImageLimits{}).frames.empty());
  EXPECT_TRUE(DecodeGif(nullptr, 0, ImageLimits{}).frames.empty());
}

TEST(ImageIoTest, FilesOfAnyKind) {
  const fs::path dir = fs::temp_directory_path() / ("kbc_imageio_" + std::to_string(getpid()));
  fs::create_directories(dir);
  QImage big(300, 20, QImage::Format_ARGB32);
  big.fill(qRgb(1, 2, 3));
  ASSERT_TRUE(big.save(QString::fromStdString((dir / "wide.png").string())));
  ImageLimits small;
  small.maxSide = 256;
  // At 300 pixels the width is over 256; the picture is refused, not scaled down.
  EXPECT_TRUE(LoadImageBounded(dir / "wide.png", small).isNull());
  EXPECT_EQ(LoadImageBounded(dir / "wide.png", ImageLimits{}).size(), QSize(300, 20));
  const Animation one = LoadAnimation(dir / "wide.png", ImageLimits{});
  ASSERT_EQ(one.frames.size(), 1u);
  // A still picture counts as one frame with delay 0, so delays stays as long as frames.
  EXPECT_EQ(one.delays, std::vector<int>{0});

  const std::vector<uint8_t> g = MakeGif(12, 8, 5);
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
  // load below.
  std::ofstream(dir / "a.gif", std::ios::binary).write(reinterpret_cast<const char*>(g.data()), std::streamsize(g.size()));
  EXPECT_EQ(LoadAnimation(dir / "a.gif", ImageLimits{}).frames.size(), 5u);
  EXPECT_EQ(LoadImageBounded(dir / "a.gif", ImageLimits{}).size(), QSize(12, 8));
  std::ofstream(dir / "junk.png") << "no picture";
  EXPECT_TRUE(LoadImageBounded(dir / "junk.png", ImageLimits{}).isNull());
  // A missing file gives an empty animation, which callers can detect by its frames.
  EXPECT_TRUE(LoadAnimation(dir / "missing.png", ImageLimits{}).frames.empty());
  fs::remove_all(dir);
}
