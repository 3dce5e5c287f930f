// The screen view window: lattice drawing, playback, the delay file, the picture overlay and its merge.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "screen/frame_files.h"
#include "screen/image_io.h"
#include "screen/screenview.h"
#include "tests/screen/core/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Tests the view against frame files on disk: each test starts with a red, a green and a blue 6 x
// 4 frame in m_dir, so a pixel's colour tells which frame is drawn. A view loads those files,
// draws or changes them in memory, and writes them back through MergeOverlay or Rewrite; the tests
// then read the directory again to see what was stored. One screen pixel takes 2 x 2 view pixels,
// which is why view coordinates are twice the frame coordinates throughout.
constexpr QRgb kBlack = 0xFF000000u;

class ScreenViewTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::vector<QImage> f;
    for (QRgb c : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)}) {
      QImage i(6, 4, QImage::Format_ARGB32);
      i.fill(c);
      f.push_back(i);
    }
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without its three files.
    ASSERT_TRUE(screen::ReplaceFrameFiles(m_dir, f));
  }
  // Grabbing renders the widget even when it was never shown, so the drawing tests need no visible
  // window.
  QImage Shot(CScreenView& v) { return v.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

}  // namespace

TEST_F(ScreenViewTest, DrawsTheCurrentFrameAsALattice) {
  CScreenView v(nullptr, m_dir, 6, 4, 1);
  EXPECT_EQ(v.size(), QSize(12, 8));
  EXPECT_EQ(v.LoadFrames(64), 3);
  EXPECT_EQ(v.Current(), 0);
  QImage s = Shot(v);
  EXPECT_EQ(s.pixel(0, 0), qRgb(255, 0, 0));
  // Only the even view coordinates carry a frame pixel here; the odd column between two of them
  // stays black.
  EXPECT_EQ(s.pixel(1, 0), kBlack);
  EXPECT_EQ(s.pixel(2, 2), qRgb(255, 0, 0));
  v.SetCurrent(2);
  // View pixel (10, 6) is frame pixel (5, 3), the last one of a 6 x 4 frame.
  EXPECT_EQ(Shot(v).pixel(10, 6), qRgb(0, 0, 255));
  v.SetCurrent(7);  // no such frame: black
  EXPECT_EQ(Shot(v).pixel(0, 0), kBlack);
}

TEST_F(ScreenViewTest, PlaysWhileShownAndKeepsTheDelay) {
  {
    // Held by pointer in its own block so that the view is destroyed before the delay file is read
    // below.
    auto v = std::make_unique<CScreenView>(nullptr, m_dir, 6, 4, 1);
    v->LoadFrames(64, true);
    EXPECT_EQ(v->Delay(), 0);  // no delay file yet
    v->SetDelay(5);
    v->SetPlaying(true);
    EXPECT_EQ(v->PlaybackInterval(), 20);  // at least 20 ms between frames
    // 70000 is above the limit and is stored as 65535.
    v->SetDelay(70000);
    EXPECT_EQ(v->Delay(), 65535);
    v->SetDelay(30);
    EXPECT_EQ(v->PlaybackInterval(), 30);
    // Hidden: the frame stays.
    QTest::qWait(120);
    // 120 ms is four intervals of 30 ms, so a view that advanced while hidden would very likely
    // have left frame 0.
    EXPECT_EQ(v->Current(), 0);
    v->show();
    // Waits for any change rather than a given frame, since the timing of a loaded machine decides
    // which one is seen first.
    QTRY_VERIFY_WITH_TIMEOUT(v->Current() != 0, 5000);
    v->SetPlaying(false);
    // An interval of 0 means that playback is stopped.
    EXPECT_EQ(v->PlaybackInterval(), 0);
    const int at = v->Current();
    QTest::qWait(120);
    EXPECT_EQ(v->Current(), at);
  }
  // The view wrote its delay when it went.
  EXPECT_EQ(screen::LoadGifDelay(m_dir), 30u);
  CScreenView again(nullptr, m_dir, 6, 4, 1);
  again.LoadFrames(64, true);
  EXPECT_EQ(again.Delay(), 30);
}

TEST_F(ScreenViewTest, OverlayIsDraggedAndMergedIntoEveryFrame) {
  CScreenView v(nullptr, m_dir, 6, 4, 1);
  v.LoadFrames(64);
  v.show();
  // A file that cannot be loaded is reported by the return value.
  EXPECT_FALSE(v.SetPictureOverlay(m_dir / "missing.png"));
  QImage pic(2, 1, QImage::Format_ARGB32);
  pic.fill(qRgb(255, 255, 0));
  ASSERT_TRUE(pic.save(QString::fromStdString((m_dir / "pic.png").string())));
  ASSERT_TRUE(v.SetPictureOverlay(m_dir / "pic.png"));
  // The 2 x 1 picture covers 4 x 2 view pixels, because Rect is in view coordinates.
  EXPECT_EQ(v.Overlay().Rect(), QRect(0, 0, 4, 2));
  QImage s = Shot(v);
  // The current frame is red, so blue at this place can only come from the overlay.
  EXPECT_EQ(s.pixel(0, 0), qRgb(0, 0, 255));  // the blue frame around the picture
  // Drag it by (5, 3) view pixels: two screen pixels right, one down.
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  QTest::mouseMove(&v, QPoint(6, 4));
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, QPoint(6, 4));
  // The drag is halved and rounded down to whole screen pixels, (5, 3) to (2, 1), and Rect follows
  // at twice that, so the picture stays on the lattice.
  EXPECT_EQ(v.Overlay().ScreenPos(), QPoint(2, 1));
  EXPECT_EQ(v.Overlay().Rect().topLeft(), QPoint(4, 2));
  ASSERT_TRUE(v.MergeOverlay(true));
  EXPECT_FALSE(v.Overlay().Has());
  EXPECT_EQ(v.Current(), 2);
  // Reads the files instead of the view's memory, which shows that the merge was also stored.
  const std::vector<QImage> stored = screen::LoadFrames(m_dir, 64);
  ASSERT_EQ(stored.size(), 3u);
  for (const QImage& f : stored) {
    EXPECT_EQ(f.pixel(2, 1), qRgb(255, 255, 0));
    EXPECT_EQ(f.pixel(3, 1), qRgb(255, 255, 0));
    // The picture is two pixels wide and covers x = 2 and 3 only; x = 4 must keep the frame's own
    // colour.
    EXPECT_NE(f.pixel(4, 1), qRgb(255, 255, 0));
  }
}

TEST_F(ScreenViewTest, RewriteRenumbersAndAFailedOneKeepsTheFiles) {
  CScreenView v(nullptr, m_dir, 6, 4, 1);
  v.LoadFrames(64);
  // Changes the frames in memory only; the directory still holds three files until Rewrite.
  v.Frames().erase(v.Frames().begin());
  ASSERT_TRUE(v.Rewrite());
  EXPECT_EQ(screen::LoadFrames(m_dir, 64).size(), 2u);
  // A directory with this name stands where the new first file would be written, which makes the
  // next Rewrite fail.
  fs::create_directory(m_dir / "screen_img0.png.new");
  // Memory now holds three frames and the disk two, so the count below tells whether the failed
  // Rewrite touched the files. The pixels are left unset because only the count matters.
  v.Frames().push_back(QImage(6, 4, QImage::Format_ARGB32));
  EXPECT_FALSE(v.Rewrite());
  EXPECT_EQ(screen::LoadFrames(m_dir, 64).size(), 2u);
}

// A picture of the view with the shipped default animation and a picture overlay, for looking at:
// KBC_SHOT_DIR=<dir> writes screen_view.png there.
TEST_F(ScreenViewTest, Screenshot) {
  const char* out = std::getenv("KBC_SHOT_DIR");
  if (!out) GTEST_SKIP() << "KBC_SHOT_DIR not set";
  const screen::Animation a = screen::LoadAnimation(fs::path(KBC_SOURCE_DIR) / "data/Dev/5003/screen.gif", {});
  ASSERT_FALSE(a.frames.empty());
  ASSERT_TRUE(screen::ReplaceFrameFiles(m_dir, a.frames));
  CScreenView v(nullptr, m_dir, 240, 135, 1);
  v.LoadFrames(64);
  v.SetCurrent(6);
  QImage pic(60, 40, QImage::Format_ARGB32);
  // A new QImage has undefined content, so it is cleared before the ellipse is painted.
  pic.fill(Qt::transparent);
  QPainter p(&pic);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(255, 200, 0));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(2, 2, 56, 36));
  // The painter has to finish before the image it paints on is saved.
  p.end();
  ASSERT_TRUE(pic.save(QString::fromStdString((m_dir / "pic.png").string())));
  v.SetPictureOverlay(m_dir / "pic.png");
  v.show();
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(&v, QPoint(300, 150));
  // Moves the picture by (290, 140) view pixels, which is (145, 70) screen pixels; its 120 x 80
  // view pixels still fit in the 480 x 270 view.
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
  ASSERT_TRUE(v.grab().save(QString::fromStdString((fs::path(out) / "screen_view.png").string())));
}
