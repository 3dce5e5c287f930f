// The frame strip under the screen view: thumbnail geometry, picking a frame, drawing.
#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "foundation/config.h"
#include "screen/frame_files.h"
#include "screen/framestrip.h"
#include "screen/image_io.h"
#include "screen/screenview.h"
#include "tests/screen/core/temp_dir.h"

namespace fs = std::filesystem;
using screen::EditStripGeometry;

// Checks the strip's arithmetic on its own first, then the strip widget coupled to a screen view.
// The widget tests store frames in m_dir, let the view load them and then refresh the strip, which
// works on that view's frames; a click on the strip sets the view's current frame. Thumbnail sizes
// are integers: at height 80 a 240 x 135 frame is 240 * 80 / 135 = 142 wide, and with the gap of
// 15 the pitch is 157.
TEST(FrameStripTest, GeometryAndHits) {
  const screen::StripGeometry g = EditStripGeometry(140, 10, 15, QSize(240, 135), 64);
  EXPECT_EQ(g.thumbH, 80);
  EXPECT_EQ(g.thumbW, 142);
  EXPECT_EQ(g.pitch, 157);
  EXPECT_EQ(g.totalW, 157 * 64 + 30);
  EXPECT_EQ(EditStripGeometry(140, 10, 15, QSize(), 3).pitch, 0);
  // Thumbnail i spans [15 + 157 i, 157 (i + 1)); a click in the gap before it picks it.
  EXPECT_EQ(screen::StripHitIndex(20, 0, 157), 0);
  EXPECT_EQ(screen::StripHitIndex(160, 0, 157), 1);
  EXPECT_EQ(screen::StripHitIndex(156, 0, 157), 0);
  // The second argument shifts the content: 10 + 314 = 324, and 324 / 157 gives 2.
  EXPECT_EQ(screen::StripHitIndex(10, 314, 157), 2);
}

class FrameStripWidgetTest : public TempDirTest {};

TEST_F(FrameStripWidgetTest, ClickMakesTheFrameCurrent) {
  // The five images share one buffer until fill detaches each, so every frame ends up with its own
  // red level.
  std::vector<QImage> f(5, QImage(24, 13, QImage::Format_ARGB32));
  for (size_t i = 0; i < f.size(); ++i) f[i].fill(qRgb(40 * int(i), 0, 0));
  ASSERT_TRUE(screen::ReplaceFrameFiles(m_dir, f));
  QWidget page;
  page.resize(400, 300);
  CScreenView view(&page, m_dir, 24, 13, 1);
  view.LoadFrames(64);
  CFrameEditView strip(&page, &view);
  strip.setGeometry(0, 100, 200, 140);
  strip.Refresh();
  page.show();
  // 24 * 80 / 13 is 147 when multiplied first, so the pitch is 162 and the click at x = 182 lands
  // inside thumbnail 1.
  EXPECT_EQ(strip.Geometry().pitch, 15 + 24 * 80 / 13);
  QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(strip.Geometry().pitch + 20, 60));
  EXPECT_EQ(view.Current(), 1);
  EXPECT_EQ(strip.Selected(), 1);
  // Past the last frame: nothing is current.
  strip.resize(1000, 140);
  // x = 5 * 162 + 20 = 830 gives index 5, one past the last frame; the strip had to be widened for
  // the point to lie inside it.
  QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(5 * strip.Geometry().pitch + 20, 60));
  EXPECT_EQ(view.Current(), -1);
  view.SetCurrent(3);
  const QImage shot = strip.RenderContent().convertToFormat(QImage::Format_ARGB32);
  // The first thumbnail shows frame 0's colour at its middle.
  const int y = (140 - 10 - strip.Geometry().thumbH) / 2 + 4;
  // With thumbH 80, y is 29; both samples lie 10 pixels inside a thumbnail's left edge, at x = 25
  // and x = 187.
  EXPECT_EQ(shot.pixel(15 + 10, y + 10), qRgb(0, 0, 0));
  EXPECT_EQ(shot.pixel(15 + strip.Geometry().pitch + 10, y + 10), qRgb(40, 0, 0));
}

// The view with its strip, for looking at: KBC_SHOT_DIR=<dir> writes screen_strip.png there.
TEST_F(FrameStripWidgetTest, Screenshot) {
  const char* out = std::getenv("KBC_SHOT_DIR");
  if (!out) GTEST_SKIP() << "KBC_SHOT_DIR not set";
  gVar.clrTxt = 0x00E8E6E6;
  const screen::Animation a = screen::LoadAnimation(fs::path(KBC_SOURCE_DIR) / "data/Dev/5003/screen.gif", {});
  ASSERT_TRUE(screen::ReplaceFrameFiles(m_dir, a.frames));
  QWidget page;
  page.resize(1000, 480);
  page.setStyleSheet("background: rgb(18,18,21)");
  CScreenView view(&page, m_dir, 240, 135, 1);
  view.move(100, 20);
  view.LoadFrames(64);
  view.SetCurrent(2);
  CFrameEditView strip(&page, &view);
  strip.setGeometry(100, 20 + 270 + 40, 2 * 480, 140);
  strip.Refresh();
  page.show();
  ASSERT_TRUE(page.grab().save(QString::fromStdString((fs::path(out) / "screen_strip.png").string())));
}
