// Image helpers, the overlay fit, and the import's operations replayed as pixels on tiny images.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "screen/frame_files.h"
#include "screen/image_io.h"
#include "screen/image_ops.h"
#include "tests/screen/core/temp_dir.h"

namespace fs = std::filesystem;
using namespace screen;

namespace {

// Follows an imported picture from its first placement to the stored frame files, using images
// small enough to write out pixel by pixel. OperList collects moves, turns and zooms, with Place
// adding the first move that centres the picture in the preview. ReplayOps draws the picture on a
// black canvas by that list, RenderSelection gives the part under the screen's rectangle, and
// ImportFrames does so for a run of frames and writes them to a folder. The other tests cover the
// separate helpers for scaling, fitting, merging and black and white.
constexpr QRgb kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
const QRgb kR = qRgb(255, 0, 0), kG = qRgb(0, 255, 0), kB = qRgb(0, 0, 255), kY = qRgb(255, 255, 0);

// Rows of pixels as an image.
QImage Pixels(const std::vector<std::vector<QRgb>>& rows) {
  // There must be at least one row, and each must be as long as the first, which sets the width.
  QImage i(int(rows[0].size()), int(rows.size()), QImage::Format_ARGB32);
  for (int y = 0; y < i.height(); ++y)
    for (int x = 0; x < i.width(); ++x) i.setPixel(x, y, rows[size_t(y)][size_t(x)]);
  return i;
}
// Turns an image back into nested vectors, so one EXPECT_EQ compares all pixels, alpha included.
std::vector<std::vector<QRgb>> Rows(const QImage& img) {
  std::vector<std::vector<QRgb>> r(size_t(img.height()));
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) r[size_t(y)].push_back(img.pixel(x, y));
  return r;
}

}  // namespace

TEST(ImageHelpersTest, Monochrome) {
  QImage flat(5, 4, QImage::Format_ARGB32);
  flat.fill(qRgb(120, 200, 40));
  ToMonochrome(flat);
  // White needs a luma strictly above the mean. In a flat image no pixel is above it, so all turn
  // black.
  for (const auto& row : Rows(flat))
    for (QRgb c : row) ASSERT_EQ(c, kBlack);
  // Lumas 76, 150, 29, 225: mean 120; only those above become white.
  QImage four = Pixels({{kR, kG}, {kB, kY}});
  ToMonochrome(four);
  EXPECT_EQ(Rows(four), (std::vector<std::vector<QRgb>>{{kBlack, kWhite}, {kBlack, kWhite}}));
}

TEST(ImageHelpersTest, ScaleKeepsHardEdges) {
  QImage src(10, 5, QImage::Format_ARGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) src.setPixel(x, y, qRgb(x * 20, y * 40, 7));
  const QImage big = ScaleBitmap(src, 2.0f);
  ASSERT_EQ(big.size(), QSize(20, 10));
  // Each source pixel becomes a 2 x 2 block without blending: big pixels 6 and 7 both come from
  // source column 3.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(big.pixel(x, y), src.pixel(x / 2, y / 2)) << x << "," << y;
  // Sizes are cut, not rounded: 5 * 0.5 = 2.5 gives a height of 2.
  EXPECT_EQ(ScaleBitmap(src, 0.5f).size(), QSize(5, 2));
  // The sample is taken at the middle of the target pixel: (1 + 0.5) * 2 = 3, where the corner
  // would give 2.
  EXPECT_EQ(ScaleBitmap(src, 0.5f).pixel(1, 1), src.pixel(3, 3));
  // 10 * 0.05 is half a pixel, and a side below one pixel gives a null image.
  EXPECT_TRUE(ScaleBitmap(src, 0.05f).isNull());
  EXPECT_TRUE(ScaleBitmap(QImage(), 2.0f).isNull());
}

TEST(ImageHelpersTest, PictureFitStaysInsideTheScreenOnBothAxes) {
  struct Case {
    int w, h, width, height;
    // A shrunk picture ends one pixel below the limiting side, and the scale is worked out from
    // the cut width. For 300 x 290 the height becomes 134, the width 300 * 134 / 290 = 138.6 is
    // cut to 138, and 138 / 300 = 0.46. A picture that already fits keeps scale 1 and is not
    // enlarged.
    float scale;
  } cases[] = {
      {1000, 500, 239, 119, 0.239f},  // wide: limited by the width
      {100, 1000, 13, 134, 0.13f},    // tall: limited by the height
      {300, 290, 138, 134, 0.46f},    // wider than high, yet the height limits it
      {240, 200, 160, 134, 0.6667f},  // as wide as the screen, too high
      {240, 135, 240, 135, 1.0f},     // fits exactly
      {50, 20, 50, 20, 1.0f},
  };
  for (const Case& c : cases) {
    const PictureFit f = FitPicture(c.w, c.h, 240, 135);
    EXPECT_EQ(f.width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(f.height, c.height) << c.w << "x" << c.h;
    EXPECT_NEAR(f.scale, c.scale, 0.001) << c.w << "x" << c.h;
    EXPECT_LE(f.width, 240);
    EXPECT_LE(f.height, 135);
  }
}

TEST(ImageHelpersTest, MergePictureDrawsAtThePosition) {
  QImage frame(4, 3, QImage::Format_ARGB32);
  frame.fill(kB);
  const QImage m = MergePicture(frame, Pixels({{kR, kG}}), QPoint(2, 1));
  EXPECT_EQ(Rows(m), (std::vector<std::vector<QRgb>>{{kB, kB, kB, kB}, {kB, kB, kR, kG}, {kB, kB, kB, kB}}));
}

TEST(OperListTest, OnlyTheLastOperationMerges) {
  OperList l;
  l.AddScale(1.1f);
  l.AddScale(1.1f);
  l.AddScale(0.9f);
  ASSERT_EQ(l.Ops().size(), 1u);
  // Scales in a row multiply into one entry, here 1.089.
  EXPECT_FLOAT_EQ(l.Ops()[0].f, 1.1f * 1.1f * 0.9f);
  for (int i = 0; i < 4; ++i) l.AddRotate(90);
  ASSERT_EQ(l.Ops().size(), 2u);
  EXPECT_EQ(l.Ops()[1].type, ImageOp::Rotate);
  // Four quarter turns wrap from 360 to 0, and the entry stays in the list with angle 0.
  EXPECT_EQ(l.Ops()[1].a, 0);
  l.AddRotate(-90);
  l.AddTranslate(3, 4);
  l.AddTranslate(-1, 2);
  l.AddScale(2.0f);
  // This move cannot join the earlier one because a scale lies between them. The list is now
  // scale, turn, move, scale, move.
  l.AddTranslate(1, 1);
  ASSERT_EQ(l.Ops().size(), 5u);
  EXPECT_EQ(l.Ops()[1].a, -90);
  EXPECT_EQ(l.Ops()[2].a, 2);
  EXPECT_EQ(l.Ops()[2].b, 6);
  EXPECT_EQ(l.Ops()[4].a, 1);
}

TEST(OperListTest, Placement) {
  const QRect sel(3, 2, 4, 2);  // a 4 x 2 screen centred in a 10 x 6 preview
  struct Case {
    QSize image;
    size_t ops;
    // The offsets centre the image in the 10 x 6 preview: a 2 x 2 image gets (10 - 2) / 2 = 4 and
    // (6 - 2) / 2 = 2. An image as large as the preview still records a move of 0, while one wider
    // than it, 11 x 3, records none.
    int dx, dy;
  } cases[] = {{{4, 2}, 1, 3, 2}, {{2, 2}, 1, 4, 2}, {{10, 6}, 1, 0, 0}, {{11, 3}, 0, 0, 0}};
  for (const Case& c : cases) {
    OperList l;
    l.Place(c.image, QSize(10, 6), sel);
    ASSERT_EQ(l.Ops().size(), c.ops) << c.image.width();
    if (c.ops) {
      EXPECT_EQ(l.Ops()[0].a, c.dx);
      EXPECT_EQ(l.Ops()[0].b, c.dy);
    }
  }
}

TEST(ReplayOpsTest, PixelsOfTinyImages) {
  const QImage img = Pixels({{kR, kG}});  // 2 x 1
  const QRgb K = kBlack;
  using R = std::vector<std::vector<QRgb>>;
  struct Case {
    const char* what;
    std::vector<ImageOp> ops;
    // The expected 3 x 3 canvas, black where the picture does not reach. A turned picture is put
    // back against the top left corner: after 90 degrees the 2 x 1 image fills column 0 with red
    // above green, and after -90 with green on top.
    R want;
  } cases[] = {
      {"none", {}, {{kR, kG, K}, {K, K, K}, {K, K, K}}},
      {"move", {{ImageOp::Translate, 1, 2}}, {{K, K, K}, {K, K, K}, {K, kR, kG}}},
      {"quarter turn", {{ImageOp::Rotate, 90}}, {{kR, K, K}, {kG, K, K}, {K, K, K}}},
      {"quarter turn back", {{ImageOp::Rotate, -90}}, {{kG, K, K}, {kR, K, K}, {K, K, K}}},
      {"half turn", {{ImageOp::Rotate, 180}}, {{kG, kR, K}, {K, K, K}, {K, K, K}}},
      {"full turn", {{ImageOp::Rotate, 0}}, {{kR, kG, K}, {K, K, K}, {K, K, K}}},
      // A drag after a turn still moves the picture the way the mouse went.
      {"turn then move right", {{ImageOp::Rotate, 90}, {ImageOp::Translate, 1, 0}}, {{K, kR, K}, {K, kG, K}, {K, K, K}}},
      {"turn then move down", {{ImageOp::Rotate, -90}, {ImageOp::Translate, 0, 1}}, {{K, K, K}, {kG, K, K}, {kR, K, K}}},
      {"half turn then move", {{ImageOp::Rotate, 180}, {ImageOp::Translate, 1, 1}}, {{K, K, K}, {K, kG, kR}, {K, K, K}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(ReplayOps(img, c.ops, 3, 3)), c.want) << c.what;
  }
  // The zoom acts on the image first, then the move: 2 x 1 becomes 4 x 2 starting at x 1.
  const QImage z = ReplayOps(img, {{ImageOp::Translate, 1, 0}, {ImageOp::Scale, 0, 0, 2.0f}}, 5, 3);
  // The move is listed before the zoom yet stays 1 pixel; if the zoom doubled it too, the picture
  // would start at x 2.
  EXPECT_EQ(Rows(z), (R{{K, kR, kR, kG, kG}, {K, kR, kR, kG, kG}, {K, K, K, K, K}}));
}

TEST(ReplayOpsTest, SelectionOfAnExactImageGivesItsPixelsBack) {
  const QImage img = Pixels({{kR, kG, kB, kY}, {kY, kB, kG, kR}});
  const QRect sel(3, 2, 4, 2);
  OperList l;
  l.Place(img.size(), QSize(10, 6), sel);
  // Place moves the image to (3, 2), the corner of the selection, so cutting the selection out
  // returns the image unchanged.
  EXPECT_EQ(Rows(RenderSelection(img, l.Ops(), QSize(10, 6), sel, true)), Rows(img));
  // A smaller one lands in the middle of the preview on black: (4, 2), the selection's row 0.
  const QImage dot = Pixels({{kR, kG}});
  OperList c;
  c.Place(dot.size(), QSize(10, 6), sel);
  const QImage f = RenderSelection(dot, c.Ops(), QSize(10, 6), sel, true);
  // Preview column 4 is column 4 - 3 = 1 of the selection, which leaves one black pixel on either
  // side.
  EXPECT_EQ(Rows(f), (std::vector<std::vector<QRgb>>{{kBlack, kR, kG, kBlack}, {kBlack, kBlack, kBlack, kBlack}}));
  // Black and white screen: only black and white.
  for (const auto& row : Rows(RenderSelection(img, l.Ops(), QSize(10, 6), sel, false)))
    for (QRgb p : row) EXPECT_TRUE(p == kBlack || p == kWhite);
}

namespace {

// Gives frame i the red value i, so the colour read back from a stored file tells which source
// frame it came from. Frames match the 4 x 2 selection in size.
class ImportTest : public TempDirTest {
 protected:
  static Animation Frames(int n) {
    Animation a;
    for (int i = 0; i < n; ++i) {
      QImage f(4, 2, QImage::Format_ARGB32);
      f.fill(qRgb(i, 0, 0));
      a.frames.push_back(f);
      a.delays.push_back(7);
    }
    return a;
  }
  int StoredRed(int i) {
    QImage img(QString::fromStdString(FrameFilePath(m_dir, i).string()));
    // Missing is -1 because 0 is the true red of frame 0.
    return img.isNull() ? -1 : qRed(img.pixel(0, 0));
  }
  const QRect m_sel{3, 2, 4, 2};
};

}  // namespace

TEST_F(ImportTest, StartFrameAndLimit) {
  OperList l;
  l.Place(QSize(4, 2), QSize(10, 6), m_sel);
  struct Case {
    // The count is the smaller of 100 - start and the limit of 64. From 10 there are 90 left, so
    // 64 are written and the last is 10 + 63 = 73.
    int start, written, first, last;
  } cases[] = {{50, 50, 50, 99}, {10, 64, 10, 73}, {0, 64, 0, 63}, {99, 1, 99, 99}};
  const Animation a = Frames(100);
  for (const Case& c : cases) {
    const ImportResult r = ImportFrames(a, l.Ops(), c.start, 64, QSize(10, 6), m_sel, true, m_dir);
    ASSERT_TRUE(r.ok) << c.start;
    EXPECT_EQ(r.written, c.written);
    // The animation holds 7 hundredths of a second; the result is in milliseconds.
    EXPECT_EQ(r.delayMs, 70);
    EXPECT_EQ(StoredRed(0), c.first);
    EXPECT_EQ(StoredRed(c.written - 1), c.last);
    // The file after the last one must be gone. The final row tests this hardest: it writes 1
    // frame into a folder that held 64.
    EXPECT_EQ(StoredRed(c.written), -1);
  }
}

TEST_F(ImportTest, UnreadableImageErasesNothing) {
  const Animation a = Frames(3);
  OperList l;
  l.Place(QSize(4, 2), QSize(10, 6), m_sel);
  // Fills the folder with three frames that the failed imports below must leave alone.
  ASSERT_TRUE(ImportFrames(a, l.Ops(), 0, 64, QSize(10, 6), m_sel, true, m_dir).ok);
  // OK after an image that could not be read: nothing is written and the frames stay.
  const Animation none = LoadAnimation(m_dir / "missing.gif", ImageLimits{});
  EXPECT_FALSE(ImportFrames(none, {}, 0, 64, QSize(10, 6), m_sel, true, m_dir).ok);
  // Start 5 is past the last of the 3 frames, so there is nothing to import and the call fails
  // before the old files are touched.
  EXPECT_FALSE(ImportFrames(a, l.Ops(), 5, 64, QSize(10, 6), m_sel, true, m_dir).ok);
  EXPECT_EQ(LoadFrames(m_dir, 64).size(), 3u);
  EXPECT_EQ(StoredRed(2), 2);
}
