// The default animation's install, the delay edit's bound and the place of a new frame.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "screen/frame_files.h"
#include "screen/frame_list.h"
#include "screen/gif_writer.h"
#include "tests/screen/core/temp_dir.h"

namespace fs = std::filesystem;
using namespace screen;

namespace {

// Checks how a default GIF becomes stored frames, how a typed delay is bounded and where a new
// frame goes in the list. The fixture writes a real GIF with ExportFrames, InstallDefaultGif
// unpacks it into the "frames" folder, and LoadFrames counts what arrived there. The list tests
// need no disk: they work on paths, text and a vector of images with its current index.
class DefaultGifTestF : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(m_dir / "frames");
  }
  // Needs at least 2 frames, because ExportFrames writes a single one as PNG. EXPECT is used since
  // a gtest ASSERT cannot stand in a function that returns a value.
  fs::path Gif(int w, int h, int frames, int delayMs) {
    std::vector<QImage> f;
    for (int i = 0; i < frames; ++i) {
      QImage img(w, h, QImage::Format_ARGB32);
      img.fill(qRgb(i * 10, 0, 0));
      f.push_back(img);
    }
    const fs::path p = m_dir / "screen.gif";
    EXPECT_EQ(ExportFrames(f, delayMs, p), ExportResult::Gif);
    return p;
  }
};

}  // namespace

TEST_F(DefaultGifTestF, InstallsFramesOfTheScreensSize) {
  const fs::path gif = Gif(24, 13, 5, 70);
  DefaultGifResult r = InstallDefaultGif(gif, 24, 13, 0, m_dir / "frames");
  EXPECT_EQ(r.status, DefaultGifResult::Installed);
  EXPECT_EQ(r.frames, 5);
  // With 0 as the given delay the GIF's own is used: 70 ms is stored as 7 hundredths and comes
  // back whole.
  EXPECT_EQ(r.delayMs, 70);
  EXPECT_EQ(LoadFrames(m_dir / "frames", 64).size(), 5u);
  // The description's default delay wins.
  EXPECT_EQ(InstallDefaultGif(gif, 24, 13, 33, m_dir / "frames").delayMs, 33);
}

TEST_F(DefaultGifTestF, WrongSizeOrUnreadableChangesNothing) {
  ASSERT_TRUE(ReplaceFrameFiles(m_dir / "frames", {QImage(3, 3, QImage::Format_ARGB32)}));
  EXPECT_EQ(InstallDefaultGif(Gif(24, 13, 3, 70), 240, 135, 0, m_dir / "frames").status,
            DefaultGifResult::WrongSize);
  EXPECT_EQ(InstallDefaultGif(m_dir / "none.gif", 24, 13, 0, m_dir / "frames").status,
            DefaultGifResult::Unreadable);
  // Neither failed install may clear the folder first: the one 3 x 3 frame is still there.
  EXPECT_EQ(LoadFrames(m_dir / "frames", 64).size(), 1u);
}

TEST(FrameListTest, DefaultGifPath) {
  EXPECT_EQ(DefaultGifPath("/p", 0, 0x5003), fs::path("/p/Dev/5003/screen.gif"));
  // A nonzero second argument names the folder, in hex, ahead of the third.
  EXPECT_EQ(DefaultGifPath("/p", 0x5201, 0x5003), fs::path("/p/Dev/5201/screen.gif"));
}

TEST(FrameListTest, DelayText) {
  struct Case {
    std::u16string text;
    int delay;
    // True just when the bound changed the value: 65535 passes untouched, 65536 does not. The
    // 20-digit text is beyond 64 bits and must still end at 65535.
    bool replaced;
  } cases[] = {{u"", -1, false},     {u"0", 0, false},          {u"250", 250, false}, {u"65535", 65535, false},
               {u"65536", 65535, true}, {u"70000", 65535, true}, {u"99999999999999999999", 65535, true},
               {u"007", 7, false}};
  for (const Case& c : cases) {
    bool replaced = false;
    EXPECT_EQ(DelayFromText(c.text, &replaced), c.delay);
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST(FrameListTest, InsertFrame) {
  auto tagged = [](int tag) {
    QImage i(1, 1, QImage::Format_ARGB32);
    i.fill(qRgb(tag, 0, 0));
    return i;
  };
  std::vector<QImage> f;
  int cur = -1;
  ASSERT_TRUE(InsertFrame(f, cur, tagged(0), 64));
  EXPECT_EQ(cur, 0);
  // Each insert moves cur to the new frame, so the tags end up in order 0 to 4.
  for (int i = 1; i < 5; ++i) ASSERT_TRUE(InsertFrame(f, cur, tagged(i), 64));
  // A black frame after frame 2 of 5: 6 frames, the new one at 3 and current.
  cur = 2;
  ASSERT_TRUE(InsertFrame(f, cur, tagged(99), 64));
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(cur, 3);
  EXPECT_EQ(qRed(f[3].pixel(0, 0)), 99);
  EXPECT_EQ(qRed(f[4].pixel(0, 0)), 3);
  // No current frame, or full: dropped.
  cur = -1;
  EXPECT_FALSE(InsertFrame(f, cur, tagged(1), 64));
  cur = 0;
  // The list already holds 6, so a limit of 6 leaves no room.
  EXPECT_FALSE(InsertFrame(f, cur, tagged(1), 6));
  EXPECT_EQ(f.size(), 6u);
}
