// Scroll bar and scroll view: the code table and its clamping, 32-bit positions through the bars, thumb
// placement, content size changes, the wheel, and the bar's painting.
#include <gtest/gtest.h>

#include <QPainter>

#include "controls/scroll.h"
#include "helpers.h"

namespace {

using ctl2::Pump;
using ctl2::Recorder;

// Drives a scroll view and its two bars through direct handler calls, sent messages and
// synthesised mouse and wheel events, then compares the resulting positions. MakeView gives the
// views a page of 100 with content of a chosen size, Pos sets a starting position and PosOf reads
// one back. Drags and wheel notices travel as posted messages, so Pump has to run between such an
// action and its check. This spy notes the scroll code and lParam of a call before handing it to
// the base class, so the view still scrolls as usual. The painting tests at the end render into an
// image and probe single pixels.
class SpyView : public CScrollViewEx {
 public:
  using CScrollViewEx::CScrollViewEx;
  void OnVScroll(unsigned code, unsigned pos, plat::LPARAM l) override {
    calls.push_back({plat::WM_VSCROLL, plat::WPARAM(code), l});
    CScrollViewEx::OnVScroll(code, pos, l);
  }
  void OnHScroll(unsigned code, unsigned pos, plat::LPARAM l) override {
    calls.push_back({plat::WM_HSCROLL, plat::WPARAM(code), l});
    CScrollViewEx::OnHScroll(code, pos, l);
  }
  std::vector<ctl2::Msg> calls;
};

// The mask names the position alone, so the range and page set up by SetScrollSizes are not meant
// to change with it.
SCROLLINFO Pos(int pos) {
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  return si;
}

// A 220 x 220 view with a 100 x 100 page over content of the given size, bars 10 thick along its edges.
void MakeView(CScrollViewEx& v, int total) {
  v.resize(220, 220);
  // The page is written straight into the members, ahead of SetScrollSizes, because the content
  // sizes are judged against it. The bars' own length is 220, not 100, which is why the drag tests
  // below compute with 220.
  v.m_nPageW = v.m_nPageH = 100;
  v.CreateScrollBars(RGB(20, 20, 20), &v, 0, 10, RGB(255, 200, 0), 0);
  v.SetScrollSizes(total, total);
}

// Reads the position through the scroll info interface. Tests compare it with m_nPosX or m_nPosY
// as well, so the two ways of asking the view cannot drift apart unnoticed.
int PosOf(const CScrollViewEx& v, int bar) {
  SCROLLINFO si;
  v.GetScrollInfo(bar, si);
  return si.nPos;
}

struct CodeCase {
  const char* name;
  int start;
  unsigned code;
  int expect;
};

// The range is inclusive, so content of 1000 has a maximum of 999 and the last page starts at 999
// - 100 + 1 = 900. A line down stops one short of that: 880 + 50 = 930 is cut to 999 - 100 = 899,
// yet a view already at 900 must not be pulled back to 899. Page down from 850 would give 950 and
// ends on 900. Page up is refused, not shortened, when less than a page is left above.
TEST(ScrollView, CodesMoveAndClampOnBothAxes) {
  // content 1000, page 100, line 50: the last page starts at 900
  const CodeCase cases[] = {
      {"line up", 200, plat::SB_LINEUP, 150},
      {"line up stops at the top", 30, plat::SB_LINEUP, 0},
      {"line down", 200, plat::SB_LINEDOWN, 250},
      {"line down stops at max - page", 880, plat::SB_LINEDOWN, 899},
      {"line down on the last page never goes back", 900, plat::SB_LINEDOWN, 900},
      {"page up", 150, plat::SB_PAGEUP, 50},
      {"page up 10 below the top stays", 10, plat::SB_PAGEUP, 10},
      {"page down", 300, plat::SB_PAGEDOWN, 400},
      {"page down beyond max stays", 900, plat::SB_PAGEDOWN, 900},
      {"page down ends on the last page", 850, plat::SB_PAGEDOWN, 900},
      {"top", 500, plat::SB_TOP, 0},
      {"bottom ends on the last page", 10, plat::SB_BOTTOM, 900},
      {"thumb track", 0, plat::SB_THUMBTRACK, 333},
      {"thumb track past the end is kept on the last page", 0, plat::SB_THUMBTRACK, 900},
      {"thumb position leaves it", 500, plat::SB_THUMBPOSITION, 500},
      {"end scroll leaves it", 500, plat::SB_ENDSCROLL, 500},
  };
  for (const CodeCase& c : cases) {
    for (int bar : {SB_VERT, SB_HORZ}) {
      SCOPED_TRACE(std::string(c.name) + (bar == SB_VERT ? " (vertical)" : " (horizontal)"));
      CScrollViewEx v;
      MakeView(v, 1000);
      v.SetScrollInfoEx(Pos(c.start), bar);
      // The tracked position is picked by the wording of the case name: a name with "past the end"
      // gets 5000, the others 333. Renaming that case without keeping the phrase would change what
      // it tests. Codes other than SB_THUMBTRACK are expected to ignore the value.
      const unsigned track = std::string(c.name).find("past the end") != std::string::npos ? 5000 : 333;
      if (bar == SB_VERT)
        v.OnVScroll(c.code, track, 0);
      else
        v.OnHScroll(c.code, track, 0);
      EXPECT_EQ(PosOf(v, bar), c.expect);
      EXPECT_EQ(bar == SB_VERT ? v.m_nPosY : v.m_nPosX, c.expect);
    }
  }
}

TEST(ScrollView, VerticalLineStepIsTheViewsHorizontalIsFifty) {
  CScrollViewEx v;
  MakeView(v, 1000);
  // The vertical step is 50 unless changed, as the table above shows, so a different number is
  // needed here to tell the two axes apart.
  v.m_nLineY = 31;
  v.OnVScroll(plat::SB_LINEDOWN, 0, 0);
  v.OnHScroll(plat::SB_LINEDOWN, 0, 0);
  EXPECT_EQ(v.m_nPosY, 31);
  EXPECT_EQ(v.m_nPosX, 50);
}

TEST(ScrollView, ThumbTrackMessagesCarry32BitPositions) {
  struct Case {
    const char* name;
    unsigned msg;
    plat::LPARAM lParam;
    int expect;
  };
  const int pos = 70000;  // 0x11170
  // A scroll message has only 16 bits for the position in wParam. 70000 is 65536 + 4464, so the
  // low word is 4464 and the high word 1. The high word counts only when lParam also carries
  // kScrollPosMark in its low word; otherwise the view ends at 4464.
  const plat::WPARAM w = plat::MAKEWPARAM(plat::SB_THUMBTRACK, plat::LOWORD(pos));
  const Case cases[] = {
      {"horizontal, marked", plat::WM_HSCROLL, plat::MAKELPARAM(kScrollPosMark, plat::HIWORD(pos)), 70000},
      {"vertical, marked", plat::WM_VSCROLL, plat::MAKELPARAM(kScrollPosMark, plat::HIWORD(pos)), 70000},
      {"horizontal, unmarked: low half only", plat::WM_HSCROLL, plat::MAKELPARAM(0, plat::HIWORD(pos)), 4464},
      {"vertical, unmarked: low half only", plat::WM_VSCROLL, 0, 4464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScrollViewEx v;
    // Content of 200000 puts the last page at 199900, so neither 70000 nor 4464 is touched by
    // clamping.
    MakeView(v, 200000);
    plat::SendMessage(v.GetSafeHwnd(), c.msg, w, c.lParam);
    EXPECT_EQ(c.msg == plat::WM_VSCROLL ? v.m_nPosY : v.m_nPosX, c.expect);
  }
}

TEST(ScrollBar, DragsReachTheViewWithFullPositionsOnBothAxes) {
  for (bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    SpyView v;
    // With a million positions the proportional thumb would be 220 x 100 / 1000000, less than a
    // pixel, so it takes the minimum length. The positions reached also exceed 65535, which makes
    // the drag depend on the high word getting through.
    MakeView(v, 1000000);
    CMyScrollBar& bar = vertical ? v.m_barV : v.m_barH;
    ASSERT_EQ(bar.m_nThumbLen, kMinThumbLen);
    auto at = [&](int along) { return vertical ? QPoint(5, along) : QPoint(along, 5); };

    // The press lands 5 pixels into the thumb, and that grip is kept: the later move to 105 gives
    // an offset of 105 - 5 = 100.
    bar.OnLButtonDown(at(5));
    EXPECT_TRUE(bar.m_bDragging);
    bar.OnMouseMove(at(105));
    EXPECT_EQ(bar.m_nThumbOffset, 100);
    // while dragging, state updates from the view leave the thumb where the mouse put it
    v.SetScrollInfoEx(Pos(0), vertical ? SB_VERT : SB_HORZ);
    EXPECT_EQ(bar.m_nThumbOffset, 100);
    // The bar has moved its thumb already, but the view learns of it only when the posted message
    // is delivered.
    Pump();
    // a thumb at its minimum length travels 220 - 15 pixels over the 1000000 - 100 positions
    const int expect = bar.PixelToPos(100);
    // 100 x 999900 / 205 = 487756.09, cut to a whole position.
    EXPECT_EQ(expect, 487756);
    EXPECT_EQ(vertical ? v.m_nPosY : v.m_nPosX, expect);

    // past the end the thumb stops at length - thumb; a move that cannot move it posts nothing
    bar.OnMouseMove(at(1000));
    EXPECT_EQ(bar.m_nThumbOffset, 220 - kMinThumbLen);
    Pump();
    // The count is taken after pumping, so a message still waiting from the previous move cannot
    // be mistaken for one from the next.
    const size_t calls = v.calls.size();
    bar.OnMouseMove(at(1100));
    Pump();
    EXPECT_EQ(v.calls.size(), calls);

    // the release ends the drag with SB_THUMBPOSITION, always as WM_VSCROLL, and the thumb follows the view
    bar.OnLButtonUp();
    Pump();
    ASSERT_FALSE(v.calls.empty());
    EXPECT_EQ(v.calls.back().msg, unsigned(plat::WM_VSCROLL));
    EXPECT_EQ(v.calls.back().wParam, plat::WPARAM(plat::SB_THUMBPOSITION));
    EXPECT_FALSE(bar.m_bDragging);
    EXPECT_EQ(vertical ? v.m_nPosY : v.m_nPosX, 999900);  // the end of the bar reaches the last page
    EXPECT_EQ(bar.m_nThumbOffset, 220 - kMinThumbLen);
  }
}

TEST(ScrollBar, RealMouseDragPostsToTheView) {
  SpyView v;
  MakeView(v, 1000);
  // The thumb is 220 x 100 / 1000 = 22 pixels long here, so a press at 10 lands on it. The move to
  // 54 then shifts it by 44.
  ctl2::SendMouse(&v.m_barV, QEvent::MouseButtonPress, QPoint(5, 10));
  ASSERT_TRUE(v.m_barV.m_bDragging);
  ctl2::SendMouse(&v.m_barV, QEvent::MouseMove, QPoint(5, 54));
  ctl2::SendMouse(&v.m_barV, QEvent::MouseButtonRelease, QPoint(5, 54));
  Pump();
  EXPECT_EQ(v.m_nPosY, 200);  // 44 x 1000 / 220
  EXPECT_FALSE(v.m_barV.m_bDragging);
}

// Length is bar x page / range and offset is pos x bar / range while the thumb is longer than the
// minimum: on a bar of 200, position 450 of 1000 gives 90. Once the thumb is held at 15, the
// offset has to be spread over the remaining 200 - 15 = 185 pixels, or the thumb at the end would
// stick out of the bar.
TEST(ScrollBar, ThumbPlacement) {
  struct Case {
    const char* name;
    int range, page, pos;
    int offset, len;
  };
  const Case cases[] = {
      {"top", 1000, 100, 0, 0, 20},
      {"middle", 1000, 100, 450, 90, 20},
      {"last page", 1000, 100, 900, 180, 20},
      {"long content: never shorter than 15", 100000, 100, 0, 0, 15},
      {"no page", 1000, 0, 0, 0, 15},
      {"long content at the end stays inside the bar", 1000000, 100, 999900, 185, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMyScrollBar bar;
    bar.resize(10, 200);
    SCROLLINFO si;
    si.nMin = 0;
    // nMax is the last position, not the count, hence the minus one.
    si.nMax = c.range - 1;
    si.nPage = c.page;
    si.nPos = c.pos;
    bar.SetScrollInfo(si);
    EXPECT_EQ(bar.m_nThumbOffset, c.offset);
    EXPECT_EQ(bar.m_nThumbLen, c.len);
  }
}

// The position is rescaled only when the new width falls below it: 1500 x 1000 / 2000 = 750.
// Otherwise it is kept but held on the last page, so 880 becomes 950 - 100 = 850.
TEST(ScrollView, ContentWidthChanges) {
  struct Case {
    const char* name;
    int oldW, pos, newW;
    int expect;
  };
  const Case cases[] = {
      {"shrink below the position rescales it", 2000, 1500, 1000, 750},
      {"shrink not below the position keeps it", 1000, 300, 500, 300},
      {"shrink keeps the position on the last page", 1000, 880, 950, 850},
      {"content as wide as the page resets", 1000, 300, 100, 0},
      {"content narrower than the page resets", 1000, 300, 60, 0},
      {"grow keeps it", 1000, 300, 2000, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScrollViewEx v;
    MakeView(v, c.oldW);
    v.SetScrollInfoEx(Pos(c.pos), SB_HORZ);
    // Confirms the start was accepted unclamped; otherwise a wrong start could pass for a wrong
    // resize.
    ASSERT_EQ(v.m_nPosX, c.pos);
    v.SetScrollSizes(0, c.newW);
    EXPECT_EQ(v.m_nTotalW, c.newW);
    EXPECT_EQ(v.m_nPosX, c.expect);
    EXPECT_EQ(PosOf(v, SB_HORZ), c.expect);
  }
}

TEST(ScrollView, BarsShowOnlyWhenThePageIsSmallerThanTheContent) {
  struct Case {
    int totalH, totalW;
    bool vShown, hShown;
  };
  const Case cases[] = {{1000, 1000, true, true}, {100, 1000, false, true}, {1000, 60, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.totalH << " x " << c.totalW);
    CScrollViewEx v;
    v.resize(220, 220);
    v.m_nPageW = v.m_nPageH = 100;
    v.CreateScrollBars(0, &v, 0, 10, RGB(255, 200, 0), 0);
    v.SetScrollSizes(c.totalH, c.totalW);
    // isHidden reads the bar's own flag. isVisible would be false throughout, because the view
    // around the bar is never shown.
    EXPECT_EQ(!v.m_barV.isHidden(), c.vShown);
    EXPECT_EQ(!v.m_barH.isHidden(), c.hShown);
  }
}

TEST(ScrollView, WheelNotches) {
  struct Case {
    const char* name;
    int delta;
    QPoint pt;
    int notify;
    int expectPos;
    bool notice;
  };
  const Case cases[] = {
      {"notch up", 120, {5, 5}, 1, 150, true},
      {"notch down", -120, {5, 5}, 1, 250, true},
      {"fast wheel 240 does nothing", 240, {5, 5}, 1, 200, false},
      {"half notch does nothing", -60, {5, 5}, 1, 200, false},
      {"point (0, 0) scrolls without a notice", 120, {0, 0}, 1, 150, false},
      {"notices switched off", -120, {5, 5}, 0, 250, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the view so that it outlives it, as locals are destroyed in reverse order.
    Recorder parent;
    CScrollViewEx v(&parent);
    MakeView(v, 1000);
    v.SetScrollInfoEx(Pos(200), SB_VERT);
    v.m_bWheelNotify = c.notify;
    v.OnMouseWheel(c.delta, c.pt);
    Pump();
    EXPECT_EQ(v.m_nPosY, c.expectPos);
    const auto notices = parent.Of(plat::WM_VIEW_WHEEL);
    // Stops the test on a wrong count, so notices[0] below is read only when it exists.
    ASSERT_EQ(notices.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      // The delta may be negative, so the value goes through a signed type before it is compared
      // with -120.
      EXPECT_EQ(int(std::intptr_t(notices[0].wParam)), c.delta);
      EXPECT_EQ(notices[0].lParam, v.GetSafeHwnd());
    }
  }
}

TEST(ScrollView, WheelEventScrollsALine) {
  CScrollViewEx v;
  MakeView(v, 1000);
  // The fourth argument is the angle delta; -120 on its y axis is one notch down, worth one line
  // of 50.
  QWheelEvent e(QPointF(5, 5), QPointF(105, 105), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(&v, &e);
  EXPECT_EQ(v.m_nPosY, 50);
}

// A target outside the page becomes the new position, limited to the last page: 950 gives 900.
// With the view at 400 the page covers 400 to 499, so 450 moves nothing.
TEST(ScrollView, EnsureVisibleX) {
  struct Case {
    const char* name;
    int start, x, expect;
  };
  const Case cases[] = {
      {"inside the page stays", 0, 50, 0},
      {"right of the page", 0, 500, 500},
      {"near the end: the last page", 0, 950, 900},
      {"left of the page", 400, 100, 100},
      {"at the position stays", 400, 450, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScrollViewEx v;
    MakeView(v, 1000);
    v.SetScrollInfoEx(Pos(c.start), SB_HORZ);
    v.SetScrollInfoEx(Pos(300), SB_VERT);
    v.EnsureVisibleX(c.x);
    EXPECT_EQ(v.m_nPosX, c.expect);
    // The vertical position drops from 300 to 0 even in the cases where the horizontal one stays.
    EXPECT_EQ(v.m_nPosY, 0);
  }
}

TEST(ScrollView, PaintsThroughOnDrawWithThePositions) {
  class Probe : public CScrollViewEx {
   public:
    void OnDraw(QPainter& dc, int x, int y) override {
      seen = {x, y};
      dc.fillRect(rect(), Qt::red);
    }
    // Starts at a position the view cannot have, so a missing OnDraw call shows up in the check.
    QPoint seen{-1, -1};
  };
  Probe v;
  MakeView(v, 1000);
  v.SetScrollInfoEx(Pos(120), SB_HORZ);
  v.SetScrollInfoEx(Pos(340), SB_VERT);
  const QImage img = v.RenderContent();
  EXPECT_EQ(v.seen, QPoint(120, 340));
  EXPECT_EQ(img.pixelColor(50, 50), QColor(Qt::red));
}

QImage Slices() {
  // rows 0-9 red, 10-19 green, 20-29 blue
  QImage img(10, 30, QImage::Format_ARGB32);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 10; ++x) img.setPixelColor(x, y, y < 10 ? Qt::red : y < 20 ? Qt::green : Qt::blue);
  return img;
}

// With a slice of 10 the thumb's 60 rows are 10 red, 40 of repeated green and 10 blue. With no
// slice the 30-row picture simply repeats, so row 32 shows its row 2, red again. A slice of 20 is
// more than half of 30, which leaves no middle to repeat.
TEST(ScrollBar, ThumbImageInThreeSlices) {
  struct Case {
    const char* name;
    int slice;
    std::vector<std::pair<int, QColor>> probes;  // y along the bar, colour
  };
  const QColor track(20, 20, 20);
  const Case cases[] = {
      {"caps and repeated middle", 10, {{2, Qt::red}, {15, Qt::green}, {35, Qt::green}, {55, Qt::blue}, {100, track}}},
      {"no slices: the whole image repeated", 0, {{2, Qt::red}, {25, Qt::blue}, {32, Qt::red}, {100, track}}},
      {"slices past half the image: caps only", 20, {{2, Qt::red}, {58, Qt::blue}, {100, track}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMyScrollBar bar;
    bar.resize(10, 200);
    bar.m_clrTrackBk = RGB(20, 20, 20);
    // The bar owns its thumb picture, so each case hands it a fresh one.
    bar.m_pThumbImage = std::make_unique<QImage>(Slices());
    bar.m_nSlice = c.slice;
    SCROLLINFO si;
    si.nMax = 999;
    si.nPage = 300;  // thumb 60 long at the top
    bar.SetScrollInfo(si);
    ASSERT_EQ(bar.m_nThumbLen, 60);
    const QImage img = bar.RenderImage();
    for (const auto& [y, clr] : c.probes) EXPECT_EQ(img.pixelColor(5, y), clr) << "y " << y;
  }
}

TEST(ScrollBar, CapsuleThumbRoundsItsEnds) {
  for (int radius : {0, 8}) {
    SCOPED_TRACE(radius);
    CMyScrollBar bar;
    bar.resize(10, 200);
    bar.m_clrTrackBk = RGB(20, 20, 20);
    bar.m_clrThumbFill = RGB(255, 200, 0);
    bar.m_nThumbRadius = radius;
    SCROLLINFO si;
    si.nMax = 999;
    si.nPage = 300;
    si.nPos = 500;  // thumb from 100 to 160
    bar.SetScrollInfo(si);
    const QImage img = bar.RenderImage();
    EXPECT_EQ(img.pixelColor(5, 130), QColor(255, 200, 0));
    // This pixel is the corner of the thumb's first row. Rounded ends leave the track visible
    // there, while square ones fill it.
    EXPECT_EQ(img.pixelColor(0, 100), radius ? QColor(20, 20, 20) : QColor(255, 200, 0));
  }
}

}  // namespace
