// GIF writing read back through our bounded reader and through Qt's own GIF reader; the export's PNG and
// GIF cases and its failures.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "screen/gif_writer.h"
#include "screen/image_io.h"
#include "tests/screen/core/temp_dir.h"

namespace fs = std::filesystem;
using namespace screen;

namespace {

// Encodes small images with ExportFrames or GifWriter, decodes the result and compares pixels,
// delays and sizes. ExportFrames chooses by count: several frames make a GIF, one makes a PNG,
// none writes nothing. Delays go in as milliseconds and come back from the bounded reader as
// hundredths of a second. GifWriter is used directly where the bytes are wanted from Encode; its
// size and file name are set before the first AddFrame.
class GifTest : public TempDirTest {
 protected:
  static QImage Solid(QRgb c, int w = 24, int h = 16) {
    QImage i(w, h, QImage::Format_ARGB32);
    i.fill(c);
    return i;
  }
  static std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

// Every pixel different: more than 256 colours.
QImage Gradient(int w, int h) {
  // Both sides must be above 1, since the colours divide by w - 1 and h - 1.
  QImage i(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) i.setPixel(x, y, qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x + y) & 0xFF));
  return i;
}

}  // namespace

TEST_F(GifTest, ThreeFramesReadBackWithDelaysAndLoopCount) {
  const fs::path out = m_dir / "anim.gif";
  const std::vector<QImage> frames = {Solid(qRgb(255, 0, 0)), Solid(qRgb(0, 255, 0)), Solid(qRgb(0, 0, 255))};
  ASSERT_EQ(ExportFrames(frames, 100, out), ExportResult::Gif);

  const Animation a = LoadAnimation(out, ImageLimits{});
  ASSERT_EQ(a.frames.size(), 3u);
  EXPECT_EQ(a.delays, (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(a.loopCount, 0);
  EXPECT_EQ(a.size(), QSize(24, 16));
  EXPECT_EQ(a.frames[0].pixel(5, 5), qRgb(255, 0, 0));
  // (23, 15) is the last pixel of a 24 x 16 frame, so the data has to reach the far corner.
  EXPECT_EQ(a.frames[1].pixel(23, 15), qRgb(0, 255, 0));
  EXPECT_EQ(a.frames[2].pixel(0, 0), qRgb(0, 0, 255));

  // Qt's reader sees the same file.
  QImageReader qt(QString::fromStdString(out.string()));
  ASSERT_TRUE(qt.canRead());
  EXPECT_EQ(qt.imageCount(), 3);
  EXPECT_EQ(qt.loopCount(), -1);  // Qt says -1 for "forever"
  qt.read();
  // Qt reports milliseconds, so the stored 10 hundredths read as 100 here.
  EXPECT_EQ(qt.nextImageDelay(), 100);
}

TEST_F(GifTest, DelayRule) {
  struct Case {
    // Division by ten drops the rest: 25 gives 2 and 65535 gives 6553. Zero and negative delays
    // become 100, one second, but 5 is positive and ends as 0.
    int ms, hundredths;
  } cases[] = {{0, 100}, {-3, 100}, {25, 2}, {5, 0}, {1000, 100}, {65535, 6553}};
  for (const Case& c : cases) {
    const fs::path out = m_dir / "d.gif";
    ASSERT_EQ(ExportFrames({Solid(qRgb(1, 1, 1)), Solid(qRgb(2, 2, 2))}, c.ms, out), ExportResult::Gif);
    EXPECT_EQ(LoadAnimation(out, ImageLimits{}).delays, (std::vector<int>{c.hundredths, c.hundredths})) << c.ms;
  }
}

TEST_F(GifTest, ExactColoursUpTo256AndQuantisedBeyond) {
  QImage exact(16, 16, QImage::Format_ARGB32);
  // Red is i itself, so the 256 pixels have 256 different colours, just what one GIF palette can
  // hold.
  for (int i = 0; i < 256; ++i) exact.setPixel(i % 16, i / 16, qRgb(i, 255 - i, (i * 7) & 0xFF));
  const QImage many = Gradient(40, 30);
  GifWriter w;
  w.width = 16;
  w.height = 16;
  w.SetFileName(m_dir / "x.gif");
  w.AddFrame(exact);
  const std::vector<uint8_t> bytes = w.Encode();
  const Animation a = DecodeGif(bytes.data(), bytes.size(), ImageLimits{});
  ASSERT_EQ(a.frames.size(), 1u);
  // No rounding is allowed here: with 256 colours or fewer each one must survive exactly.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(a.frames[0].pixel(i % 16, i / 16), exact.pixel(i % 16, i / 16)) << i;

  GifWriter q;
  q.width = 40;
  q.height = 30;
  q.SetFileName(m_dir / "q.gif");
  q.AddFrame(many);
  q.AddFrame(many);
  const std::vector<uint8_t> qb = q.Encode();
  const Animation b = DecodeGif(qb.data(), qb.size(), ImageLimits{});
  ASSERT_EQ(b.frames.size(), 2u);
  std::set<QRgb> colours;
  int far = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const QRgb got = b.frames[0].pixel(x, y), want = many.pixel(x, y);
      colours.insert(got);
      // Counts a pixel as far when its three channel errors add up to more than 96.
      far += std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) +
                 std::abs(qBlue(got) - qBlue(want)) > 96;
    }
  EXPECT_LE(colours.size(), 256u);
  EXPECT_GT(colours.size(), 16u);
  // 40 * 30 / 50 is 24, so at most 23 of the 1200 pixels may be far off.
  EXPECT_LT(far, 40 * 30 / 50);  // a palette near the picture, not a few fixed colours
}

TEST_F(GifTest, FramesOfAnotherSizeTakeTheFirstFramesSize) {
  const fs::path out = m_dir / "sizes.gif";
  ASSERT_EQ(ExportFrames({Solid(qRgb(9, 9, 9), 20, 10), Solid(qRgb(200, 0, 0), 5, 5)}, 40, out), ExportResult::Gif);
  const Animation a = LoadAnimation(out, ImageLimits{});
  ASSERT_EQ(a.frames.size(), 2u);
  EXPECT_EQ(a.frames[1].size(), QSize(20, 10));
  // This corner lies outside the second frame's own 5 x 5 pixels. Red here shows the frame was
  // stretched over the canvas, not pasted at the top left.
  EXPECT_EQ(a.frames[1].pixel(19, 9), qRgb(200, 0, 0));
}

TEST_F(GifTest, OneFrameIsAPngAndFailuresAreReportedWithoutTouchingTheOldFile) {
  EXPECT_EQ(ExportFrames({}, 10, m_dir / "none.gif"), ExportResult::Nothing);
  EXPECT_FALSE(fs::exists(m_dir / "none.gif"));

  const fs::path png = m_dir / "one.png";
  ASSERT_EQ(ExportFrames({Solid(qRgb(3, 4, 5))}, 10, png), ExportResult::Png);
  // A PNG file starts with one non-text byte and then these three letters, hence the offset 1.
  EXPECT_EQ(Bytes(png).substr(1, 3), "PNG");

  const fs::path good = m_dir / "good.gif";
  ASSERT_EQ(ExportFrames({Solid(qRgb(1, 1, 1)), Solid(qRgb(2, 2, 2))}, 10, good), ExportResult::Gif);
  const std::string before = Bytes(good);
  std::string why;
  // Two null frames take the GIF path by their count and fail there; the reason lands in why and
  // the good file keeps its bytes.
  EXPECT_EQ(ExportFrames({QImage(), QImage()}, 10, good, &why), ExportResult::Failed);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(Bytes(good), before);

  // The folder "no" does not exist, so neither kind of file can be created.
  EXPECT_EQ(ExportFrames({Solid(1), Solid(2)}, 10, m_dir / "no" / "such.gif"), ExportResult::Failed);
  EXPECT_EQ(ExportFrames({Solid(1)}, 10, m_dir / "no" / "such.png"), ExportResult::Failed);
  // No stray temporary files beside the targets.
  int files = 0;
  for (const auto& e : fs::directory_iterator(m_dir)) files += e.is_regular_file();
  // The two are one.png and good.gif.
  EXPECT_EQ(files, 2);
}

TEST_F(GifTest, WriterWithoutFileNameOrFramesSavesNothing) {
  GifWriter w;
  w.AddFrame(Solid(qRgb(1, 2, 3)));
  EXPECT_EQ(w.FrameCount(), 0);
  EXPECT_FALSE(w.Save());
  w.SetFileName(m_dir / "empty.gif");
  // The frame added before the name was set is not remembered, so there is still nothing to save.
  EXPECT_FALSE(w.Save());
  EXPECT_FALSE(fs::exists(m_dir / "empty.gif"));
}
