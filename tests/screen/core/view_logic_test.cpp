// The view's lattice picture, the picture overlay's fit, drag, zoom and merge, and the playback steps.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "screen/view_logic.h"

using namespace screen;

namespace {
constexpr QRgb kBlack = 0xFF000000u;
}

TEST(ViewLogicTest, LatticeGeometryAndPixels) {
  // The third argument is the side of a pixel's square, to which one gap pixel is added: side 2
  // gives a pitch of 3, so 240 columns take 720 pixels. Side 0 leaves the frame's own size.
  EXPECT_EQ(LatticeViewSize(240, 135, 1), QSize(480, 270));
  EXPECT_EQ(LatticeViewSize(240, 135, 2), QSize(720, 405));
  EXPECT_EQ(LatticeViewSize(240, 135, 0), QSize(240, 135));

  QImage f(2, 2, QImage::Format_ARGB32);
  f.setPixel(0, 0, qRgb(255, 0, 0));
  f.setPixel(1, 0, qRgba(0, 255, 0, 0));  // alpha ignored
  f.setPixel(0, 1, qRgb(0, 0, 255));
  f.setPixel(1, 1, qRgb(9, 9, 9));
  const QImage v = RenderFrame(f, 2, QSize(6, 6));
  // Squares of 2 x 2 at a pitch of 3, black gaps.
  EXPECT_EQ(v.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(v.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(v.pixel(2, 0), kBlack);
  EXPECT_EQ(v.pixel(3, 1), qRgb(0, 255, 0));
  EXPECT_EQ(v.pixel(0, 2), kBlack);
  EXPECT_EQ(v.pixel(0, 3), qRgb(0, 0, 255));
  EXPECT_EQ(v.pixel(4, 4), qRgb(9, 9, 9));
  EXPECT_EQ(v.pixel(5, 5), kBlack);
  // Cut at the client area's edges.
  const QImage small = RenderFrame(f, 2, QSize(4, 2));
  // The second square starts at x = 3, so a width of 4 keeps just its first column.
  EXPECT_EQ(small.pixel(3, 1), qRgb(0, 255, 0));
  // Stretched.
  const QImage s = RenderFrame(f, 0, QSize(4, 4));
  EXPECT_EQ(s.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(s.pixel(3, 3), qRgb(9, 9, 9));
}

TEST(ViewLogicTest, PlaybackSteps) {
  // Delays of 0 and 5 ms are raised to 20, while 100 passes unchanged.
  EXPECT_EQ(PlaybackWaitMs(0), 20);
  EXPECT_EQ(PlaybackWaitMs(5), 20);
  EXPECT_EQ(PlaybackWaitMs(100), 100);
  EXPECT_EQ(NextFrame(2, 3), 0);
  EXPECT_EQ(NextFrame(0, 3), 1);
  // An index of -1, no current frame, steps to frame 0; with no frames at all the result is -1.
  EXPECT_EQ(NextFrame(-1, 3), 0);
  EXPECT_EQ(NextFrame(0, 0), -1);
  // The preview plays the picked range: 100 frames, start 50, limit 64: 50 to 99.
  const PlayRange r = MakePlayRange(50, 64, 100);
  EXPECT_EQ(r.start, 50);
  EXPECT_EQ(r.length, 50);
  EXPECT_EQ(r.Next(99), 50);
  EXPECT_EQ(r.Next(60), 61);
  const PlayRange q = MakePlayRange(10, 64, 100);
  EXPECT_EQ(q.length, 64);
  // The range covers frames 10 to 10 + 64 - 1 = 73, so 73 wraps to its start and not to frame 0.
  EXPECT_EQ(q.Next(73), 10);
  // Centred, with halves cut: (698 - 240) / 2 = 229 and (470 - 135) / 2 = 167.5, which becomes
  // 167.
  EXPECT_EQ(SelectionRect(QSize(698, 470), 240, 135), QRect(229, 167, 240, 135));
}

TEST(PictureOverlayTest, FitDragAndZoom) {
  PictureOverlay o;
  o.Set(QImage(1000, 500, QImage::Format_ARGB32), 240, 135, 1);
  ASSERT_TRUE(o.Has());
  // The width is the tighter side: 240 / 1000 = 0.24 against 135 / 500 = 0.27, and the fit stays
  // just below it.
  EXPECT_NEAR(o.Scale(), 0.239f, 1e-4);
  EXPECT_EQ(o.Rect(), QRect(0, 0, 478, 238));
  // Scaled() is in screen pixels, 500 * 0.239 = 119.5 cut to 119; Rect() is the same size in view
  // pixels, times the pitch of 2.
  EXPECT_EQ(o.Scaled().size(), QSize(239, 119));

  // x = 500 lies right of the picture's 478 view pixels, so no drag begins.
  EXPECT_FALSE(o.Press(QPoint(500, 10)));
  ASSERT_TRUE(o.Press(QPoint(10, 10)));
  o.Move(QPoint(15, 22));  // by (5, 12): whole screen pixels of pitch 2
  EXPECT_EQ(o.Rect().topLeft(), QPoint(4, 12));
  EXPECT_EQ(o.ScreenPos(), QPoint(2, 6));
  o.Wheel(120);  // no zoom while dragging
  EXPECT_NEAR(o.Scale(), 0.239f, 1e-4);
  o.Release();
  o.Wheel(120);
  // One notch up multiplies the scale by 1.1: 0.239 * 1.1 = 0.2629, and 1000 * 0.2629 is cut to
  // 262.
  EXPECT_NEAR(o.Scale(), 0.2629f, 1e-4);
  EXPECT_EQ(o.Rect(), QRect(4, 12, 2 * 262, 2 * 131));
  o.Wheel(-120);
  // One notch down multiplies by 0.9, so up and down again does not return to 0.239.
  EXPECT_NEAR(o.Scale(), 0.2366f, 1e-4);

  o.Set(QImage(), 240, 135, 1);
  EXPECT_FALSE(o.Has());
}

TEST(PictureOverlayTest, MergeIntoCurrentOrAllFrames) {
  QImage pic(2, 1, QImage::Format_ARGB32);
  pic.fill(qRgb(255, 255, 0));
  PictureOverlay o;
  o.Set(pic, 8, 4, 1);
  ASSERT_TRUE(o.Press(QPoint(0, 0)));
  // At pitch 2 a drag by (6, 4) is (3, 2) screen pixels. The small picture is not enlarged to fit,
  // so it covers x = 3 and 4 of row 2.
  o.Move(QPoint(6, 4));
  o.Release();
  ASSERT_EQ(o.ScreenPos(), QPoint(3, 2));
  std::vector<QImage> frames(3, QImage(8, 4, QImage::Format_ARGB32));
  for (QImage& f : frames) f.fill(kBlack);
  int current = 1;
  // The result lists the indices of the changed frames, here the current one alone.
  EXPECT_EQ(o.MergeInto(frames, current, false), std::vector<int>{1});
  EXPECT_EQ(frames[1].pixel(3, 2), qRgb(255, 255, 0));
  EXPECT_EQ(frames[1].pixel(4, 2), qRgb(255, 255, 0));
  EXPECT_EQ(frames[1].pixel(5, 2), kBlack);
  EXPECT_EQ(frames[0].pixel(3, 2), kBlack);
  EXPECT_EQ(o.MergeInto(frames, current, true), (std::vector<int>{0, 1, 2}));
  // Merging into all frames also moves the caller's index to the last frame.
  EXPECT_EQ(current, 2);
  EXPECT_EQ(frames[2].pixel(4, 2), qRgb(255, 255, 0));
}
