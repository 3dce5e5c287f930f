// Frame files and "gif_delay.gcc" on disk.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "screen/frame_files.h"
#include "tests/screen/core/temp_dir.h"

namespace fs = std::filesystem;
using namespace screen;

namespace {

class FrameFilesTest : public TempDirTest {
 protected:
  void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static QImage Solid(QRgb c, int w = 4, int h = 3) {
    QImage i(w, h, QImage::Format_ARGB32);
    i.fill(c);
    return i;
  }
  // The colour of frame file i, 0 when it is missing.
  QRgb FileColour(int i) {
    QImage img(QString::fromStdString(FrameFilePath(m_dir, i).string()));
    return img.isNull() ? 0 : img.pixel(0, 0);
  }
};

}  // namespace

TEST_F(FrameFilesTest, GifDelayFileEdgeCases) {
  EXPECT_EQ(LoadGifDelay(m_dir), 0u);  // missing
  struct Case {
    std::string bytes;
    uint32_t delay;
  } cases[] = {
      {std::string("\x10\x27", 2), 10000},                       // 2 bytes: the high bytes are 0
      {std::string("\x64\x00\x00\x00", 4), 100},
      {std::string("\xFF\xFF\xFF\xFF", 4), 0xFFFFFFFFu},
      {std::string(), 0},                                        // empty
      {std::string("\x2C\x01\x00\x00", 4) + std::string(1 << 20, '\x7F'), 300},  // huge: first 4 bytes
  };
  for (const Case& c : cases) {
    WriteBytes(GifDelayPath(m_dir), c.bytes);
    EXPECT_EQ(LoadGifDelay(m_dir), c.delay) << c.bytes.size() << " bytes";
  }
  // A read that fails gives 101.
  fs::remove(GifDelayPath(m_dir));
  fs::create_directory(GifDelayPath(m_dir));
  EXPECT_EQ(LoadGifDelay(m_dir), 101u);
}

TEST_F(FrameFilesTest, GifDelaySavedAsFourBytesAndAFailureKeepsTheOld) {
  ASSERT_TRUE(SaveGifDelay(m_dir, 0x12345678));
  std::ifstream in(GifDelayPath(m_dir), std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, std::string("\x78\x56\x34\x12", 4));
  EXPECT_EQ(LoadGifDelay(m_dir), 0x12345678u);
  // The temporary file cannot be made: the stored delay stays and no stray file is left.
  fs::create_directory(m_dir / "gif_delay.gcc.tmp");
  EXPECT_FALSE(SaveGifDelay(m_dir, 5));
  EXPECT_EQ(LoadGifDelay(m_dir), 0x12345678u);
  EXPECT_FALSE(SaveGifDelay(m_dir / "missing", 5));
}

TEST_F(FrameFilesTest, LoadSkipsMissingAndUnreadableFramesAndKeepsToTheLimit) {
  for (int i = 0; i < 6; ++i)
    if (i != 3) {
      ASSERT_TRUE(Solid(qRgb(10 * i, 0, 0)).save(QString::fromStdString(FrameFilePath(m_dir, i).string())));
    }
  WriteBytes(FrameFilePath(m_dir, 4), "not a png");
  std::vector<QImage> f = LoadFrames(m_dir, 64);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(qRed(f[2].pixel(0, 0)), 20);
  EXPECT_EQ(qRed(f[3].pixel(0, 0)), 50);
  EXPECT_EQ(LoadFrames(m_dir, 2).size(), 2u);
  EXPECT_EQ(LoadFrames(m_dir, 0).size(), 0u);
  // A frame of another size is brought to the screen's.
  EXPECT_EQ(LoadFrames(m_dir, 1, 8, 6).front().size(), QSize(8, 6));

  // The rewrite renumbers them 0 to 3 and removes the rest.
  ASSERT_TRUE(ReplaceFrameFiles(m_dir, f));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(FrameFilePath(m_dir, i))) << i;
  EXPECT_FALSE(fs::exists(FrameFilePath(m_dir, 4)));
  EXPECT_FALSE(fs::exists(FrameFilePath(m_dir, 5)));
  EXPECT_EQ(qRed(FileColour(3)), 50);
}

TEST_F(FrameFilesTest, LimitAbove512LoadsAtMost512) {
  const QImage px = Solid(qRgb(1, 2, 3), 1, 1);
  for (int i = 510; i < 514; ++i) ASSERT_TRUE(px.save(QString::fromStdString(FrameFilePath(m_dir, i).string())));
  EXPECT_EQ(LoadFrames(m_dir, 600).size(), 2u);
  EXPECT_EQ(LoadFrames(m_dir, 511).size(), 1u);
}

TEST_F(FrameFilesTest, FailedSaveLeavesTheOldFramesInPlace) {
  ASSERT_TRUE(ReplaceFrameFiles(m_dir, {Solid(qRgb(1, 0, 0)), Solid(qRgb(2, 0, 0)), Solid(qRgb(3, 0, 0))}));
  // Frame 1 of the new set cannot be written.
  fs::create_directory(m_dir / "screen_img1.png.new");
  EXPECT_FALSE(ReplaceFrameFiles(m_dir, {Solid(qRgb(9, 0, 0)), Solid(qRgb(9, 0, 0))}));
  EXPECT_EQ(qRed(FileColour(0)), 1);
  EXPECT_EQ(qRed(FileColour(1)), 2);
  EXPECT_EQ(qRed(FileColour(2)), 3);
  EXPECT_FALSE(fs::exists(m_dir / "screen_img0.png.new"));
  fs::remove(m_dir / "screen_img1.png.new");
  // A null frame is a failed save too.
  EXPECT_FALSE(ReplaceFrameFiles(m_dir, {Solid(qRgb(9, 0, 0)), QImage()}));
  EXPECT_EQ(qRed(FileColour(0)), 1);
  // An empty set clears the folder.
  EXPECT_TRUE(ReplaceFrameFiles(m_dir, {}));
  EXPECT_FALSE(fs::exists(FrameFilePath(m_dir, 0)));
  EXPECT_TRUE(DeleteFrameFiles(m_dir, 600));
}

TEST(FrameFilesPathTest, Names) {
  EXPECT_EQ(FrameFilePath("/d/5003", 7), fs::path("/d/5003/screen_img7.png"));
  EXPECT_EQ(GifDelayPath("/d/5003"), fs::path("/d/5003/gif_delay.gcc"));
  EXPECT_EQ(ScreenFolder("/d", 0x50a3), fs::path("/d/50A3"));
}
