// Sliders: value / position / pixel mapping, the notices of clicks and drags, the item slider and the
// position bar.
#include "controls/slider.h"

#include "controls/pngbtn.h"
#include "ctl3_fixture.h"

using namespace ctl3;
using plat::WM_PROGRESS_DRAG;
using plat::WM_SLIDER_SETPOS;
using plat::WM_SLIDER_TRACK;

namespace {

class SliderTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    m_thumb = QImage(14, 14, QImage::Format_ARGB32_Premultiplied);
    m_thumb.fill(QColor(255, 200, 0));
  }
  // A 240 x 14 slider bar at (20, 30) with the shipped track and fill pictures.
  void MakeBar(CPngSliderBar& bar, int lo, int hi, int id = 148) {
    ASSERT_EQ(CreatePngSliderBar(bar, &m_page, nullptr, &m_thumb, u"bar_nr.png", u"bar_ov.png", nullptr, lo, hi, id,
                                 QRect(0, 0, 240, 14), QRect(20, 30, 240, 14)),
              1);
    ASSERT_TRUE(bar.IsCreated());
  }
  // Drags the thumb: press at its centre, moves the centre through each pixel (bar coordinates), releases.
  static void Drag(CPngSliderBar& bar, const std::vector<int>& centres) {
    CPngSlider& t = bar.m_Slider;
    const QPoint grip(t.width() / 2, t.height() / 2);
    Press(&t, grip);
    for (int c : centres) Move(&t, QPoint(c, grip.y()) - t.pos());
    Release(&t, centres.empty() ? grip : QPoint(centres.back(), grip.y()) - t.pos());
  }
  static void ScaleAsPages(CPngSliderBar& bar) {
    int32_t pos[kSliderTableMax];
    const int n = bar.m_nMax - bar.m_nMin + 1;
    CalcScalePos(240, 14, pos, n);
    bar.m_Slider.SetScalePos(n, pos);
  }

  Recorder m_page;
  QImage m_thumb;
};

TEST_F(SliderTest, LinearPixelToPosition) {
  CPngSlider s;
  struct Case {
    int pixel, pos;
  } cases[] = {{0, 0}, {11, 0}, {12, 0}, {13, 1}, {120, 5}, {131, 5}, {133, 6}, {239, 10}, {240, 10}, {400, 10}, {-30, 0}};
  for (const Case& c : cases) EXPECT_EQ(s.PixelToPos(c.pixel, 240, 0, 10), c.pos) << "pixel " << c.pixel;
  // A range that does not start at 0 and a bar shorter than the range.
  EXPECT_EQ(s.PixelToPos(120, 240, 1, 4), 2);
  EXPECT_EQ(s.PixelToPos(5, 10, 0, 255), 127);
}

TEST_F(SliderTest, PositionsPlacedOnTheBar) {
  CPngSliderBar bar;
  MakeBar(bar, 0, 10);
  CPngSlider& t = bar.m_Slider;
  EXPECT_EQ(t.geometry(), QRect(-7, 0, 14, 14)) << "the minimum's centre sits on the bar's left edge";
  bar.SetPos(5);
  EXPECT_EQ(t.x() + t.width() / 2, 120);
  EXPECT_EQ(bar.GetPos(), 5);
  EXPECT_EQ(bar.m_nFillPos, 121);
  bar.SetPos(11);
  EXPECT_EQ(bar.GetPos(), 0) << "out of range goes to the minimum";
  EXPECT_EQ(t.x() + t.width() / 2, 0);
  bar.SetPos(-1);
  EXPECT_EQ(bar.GetPos(), 0);
  EXPECT_TRUE(m_page.Take().empty()) << "SetPos reports nothing unless asked";
  bar.m_bNotifyOnSet = 1;
  bar.SetPos(7);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_SETPOS, 7, 148}}));
}

TEST_F(SliderTest, ScalePositions) {
  int32_t pos[11];
  EXPECT_EQ(CalcScalePos(240, 14, pos, 11), 11);
  const int32_t expected[11] = {7, 29, 52, 74, 97, 120, 142, 165, 187, 210, 233};
  EXPECT_TRUE(std::equal(pos, pos + 11, expected));
  EXPECT_TRUE(boxes.empty());

  CPngSlider s;
  s.m_nMin = 0;
  s.m_nMax = 10;
  s.SetScalePos(11, pos);
  EXPECT_TRUE(boxes.empty());
  struct Case {
    int pixel, pos;
  } cases[] = {{0, 0}, {17, 0}, {18, 1} /* equal distance: the later one */, {40, 1}, {41, 2}, {233, 10}, {500, 10}};
  for (const Case& c : cases) EXPECT_EQ(s.PixelToPos(c.pixel, 240, 0, 10), c.pos) << "pixel " << c.pixel;
  EXPECT_EQ(s.PosPixel(3), 74);
}

TEST_F(SliderTest, DegenerateRangesAndTablesStayInBounds) {
  // One position: no division by the empty range, the thumb sits at the start.
  CPngSliderBar one;
  MakeBar(one, 3, 3);
  EXPECT_EQ(one.GetPos(), 3);
  EXPECT_EQ(one.m_Slider.PixelToPos(200, 240, 3, 3), 3);
  Release(&one, QPoint(200, 7));
  EXPECT_TRUE(m_page.Take().empty());

  // One scale entry: placed at half the thumb, without a warning.
  int32_t single = -1;
  EXPECT_EQ(CalcScalePos(240, 14, &single, 1), 1);
  EXPECT_EQ(single, 7);
  EXPECT_TRUE(boxes.empty());
  int32_t none = -1;
  EXPECT_EQ(CalcScalePos(240, 14, &none, 0), 0);
  EXPECT_EQ(none, -1);

  // Too many positions for the length: warned, still filled.
  int32_t crowded[3];
  EXPECT_EQ(CalcScalePos(10, 14, crowded, 3), 3);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Scale num too much");
  EXPECT_EQ(boxes[0].caption, u"Warning");
  boxes.clear();

  // A scale table shorter than the range is accepted after the warning; positions past it hold its end.
  CPngSliderBar bar;
  MakeBar(bar, 0, 10);
  const int32_t shortScale[3] = {7, 50, 90};
  bar.m_Slider.SetScalePos(3, shortScale);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"CPngSlider::SetScalePos  dwScale and Range unmatch!");
  EXPECT_EQ(boxes[0].caption, u"Warning");
  bar.SetPos(10);
  EXPECT_EQ(bar.GetPos(), 10);
  EXPECT_EQ(bar.m_Slider.x() + 7, 90);
  bar.m_Slider.SetScalePos(5, nullptr);
  EXPECT_EQ(bar.m_Slider.m_nScales, 3u);

  // An owner's count past the table size is read as the table size.
  bar.m_Slider.m_nValues = 100000;
  for (int i = 0; i < kSliderTableMax; ++i) bar.m_Slider.m_dwValues[i] = 1000 + i;
  bar.SetPos(123456);
  EXPECT_EQ(bar.GetPos(), 1010);
}

TEST_F(SliderTest, ValueTable) {
  CPngSliderBar bar;
  MakeBar(bar, 0, 3, 150);
  CPngSlider& t = bar.m_Slider;
  const int32_t values[4] = {5, 10, 20, 60};
  t.m_nValues = 4;
  std::copy(values, values + 4, t.m_dwValues);
  bar.SetPos(20);
  EXPECT_EQ(t.GetPos(), 2);
  EXPECT_EQ(bar.GetPos(), 20);
  bar.SetPos(7);
  EXPECT_EQ(bar.GetPos(), 20) << "a value the table does not hold changes nothing";

  // Clicks on the track report the table value; the far right is the maximum.
  Release(&bar, QPoint(239, 7));
  Release(&bar, QPoint(239, 7));
  Release(&bar, QPoint(1, 7));
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_SETPOS, 60, 150}, {WM_SLIDER_SETPOS, 5, 150}}));
  EXPECT_EQ(bar.GetPos(), 5);

  // A table shorter than the range: a click where the table has no entry sets and reports nothing.
  t.m_nValues = 2;
  Release(&bar, QPoint(239, 7));
  EXPECT_TRUE(m_page.Take().empty());
  EXPECT_EQ(bar.GetPos(), 5);

  bar.m_bLocked = 1;
  Release(&bar, QPoint(120, 7));
  EXPECT_TRUE(m_page.Take().empty());
}

TEST_F(SliderTest, DraggingReportsEachChangeAndTheFinalValue) {
  CPngSliderBar bar;
  MakeBar(bar, 0, 10);
  ScaleAsPages(bar);
  bar.SetPos(0);
  CPngSlider& t = bar.m_Slider;
  ASSERT_EQ(t.x(), 0);

  // Slowly across one step: centre 7 .. 40 crosses from position 0 to 1 once (the tie at 18 goes to 1).
  std::vector<int> slow;
  for (int c = 7; c <= 40; ++c) slow.push_back(c);
  Drag(bar, slow);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_TRACK, 1, 148}, {WM_SLIDER_SETPOS, 1, 148}}));
  EXPECT_EQ(t.x() + 7, 29) << "the release snaps the thumb to its position";
  EXPECT_EQ(bar.m_nFillPos, 30);
  EXPECT_FALSE(t.IsDragging());

  // Released where it started: nothing; wandering off and back: tracks, no final notice.
  Drag(bar, {});
  Drag(bar, {29, 30, 31});
  EXPECT_TRUE(m_page.Take().empty());
  Drag(bar, {40, 60, 40, 29});
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_TRACK, 2, 148}, {WM_SLIDER_TRACK, 1, 148}}));

  // The thumb stays inside the bar however far the mouse goes.
  Drag(bar, {-100});
  EXPECT_EQ(t.x(), 7 - 7);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_TRACK, 0, 148}, {WM_SLIDER_SETPOS, 0, 148}}));
  Drag(bar, {1000});
  EXPECT_EQ(t.x() + 7, 233);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_TRACK, 10, 148}, {WM_SLIDER_SETPOS, 10, 148}}));

  // Without track notices only the release reports; a disabled thumb does not move.
  t.m_bTrackNotify = 0;
  Drag(bar, {120});
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_SETPOS, 5, 148}}));
  t.m_bEnabled = 0;
  Drag(bar, {200});
  EXPECT_TRUE(m_page.Take().empty());
  EXPECT_EQ(bar.GetPos(), 5);
}

TEST_F(SliderTest, DragWithValueTableReportsTableValues) {
  CPngSliderBar bar;
  MakeBar(bar, 1, 4, 150);
  ScaleAsPages(bar);
  CPngSlider& t = bar.m_Slider;
  const int32_t minutes[4] = {5, 10, 20, 0};
  t.m_nValues = 4;
  std::copy(minutes, minutes + 4, t.m_dwValues);
  bar.SetPos(10);
  ASSERT_EQ(t.GetPos(), 2);
  // Centres of positions 1..4: 7, 82, 157, 233.
  Drag(bar, {100, 160, 233});
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_TRACK, 20, 150},
                                                {WM_SLIDER_TRACK, 0, 150},
                                                {WM_SLIDER_SETPOS, 0, 150}}));
  EXPECT_EQ(bar.GetPos(), 0);
  EXPECT_EQ(t.GetPos(), 4);
}

TEST_F(SliderTest, MissingPicturesFailWithABox) {
  CPngSliderBar a;
  EXPECT_EQ(CreatePngSliderBar(a, &m_page, nullptr, nullptr, u"bar_nr.png", nullptr, nullptr, 0, 10, 1,
                               QRect(0, 0, 240, 14), QRect(0, 0, 240, 14)),
            0);
  EXPECT_FALSE(a.IsCreated());
  CPngSliderBar b;
  EXPECT_EQ(CreatePngSliderBar(b, &m_page, nullptr, &m_thumb, u"no_such_bar.png", nullptr, nullptr, 0, 10, 1,
                               QRect(0, 0, 240, 14), QRect(0, 0, 240, 14)),
            0);
  EXPECT_FALSE(b.IsCreated());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Slider img is null");
  EXPECT_EQ(boxes[0].caption, u"Error");
  EXPECT_EQ(boxes[1].text, u"File not exist: no_such_bar.png");
  EXPECT_EQ(boxes[1].caption, u"Error");

  // A missing fill picture is dropped; the bar works without it.
  CPngSliderBar c;
  ASSERT_EQ(CreatePngSliderBar(c, &m_page, nullptr, &m_thumb, u"bar_nr.png", u"no_fill.png", nullptr, 0, 10, 1,
                               QRect(0, 0, 240, 14), QRect(0, 0, 240, 14)),
            1);
  EXPECT_EQ(c.m_pFillImg, nullptr);
  EXPECT_NE(c.m_pTrackImg, nullptr);
}

// ---- item slider ----

class ItemSliderTest : public SliderTest {
 protected:
  void MakeItems(CMSliderBar& bar) {
    ASSERT_TRUE(bar.Create(&m_page, QRect(10, 10, 300, 14), &m_thumb));
    bar.SetBar(nullptr, QRect(10, 10, 300, 14), RGB(48, 50, 58), RGB(201, 81, 0));
    EXPECT_EQ(CalcMSliderScale(bar.m_nThumbWidth, 300, bar.m_nItemPos), 19);
    bar.m_nItemNum = 19;
    for (int i = 0; i < 19; ++i) bar.m_nItemValue[i] = 50 + i;
    bar.m_nCurIndex = 0;
    bar.m_nThumbPos = bar.m_nItemPos[0];
  }
};

TEST_F(ItemSliderTest, ScaleAndDefault) {
  int16_t pos[19];
  CalcMSliderScale(14, 300, pos);
  // step 286 / 18 = 15.9
  EXPECT_EQ(pos[0], 7);
  EXPECT_EQ(pos[1], 22);
  EXPECT_EQ(pos[18], 293);
  EXPECT_TRUE(boxes.empty());
  CalcMSliderScale(14, 14, pos);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Scale num too much");

  CMSliderBar bar;
  MakeItems(bar);
  EXPECT_EQ(bar.m_nNotifyId, 0x801);
  EXPECT_EQ(bar.m_rcTrack, QRect(0, 3, 300, 8));
  bar.SetDefaultPos();
  EXPECT_EQ(bar.m_nCurIndex, 8);
  EXPECT_EQ(bar.m_nThumbPos, bar.m_nItemPos[8]);
  bar.m_nItemValue[8] = 0;
  bar.m_nCurIndex = 3;
  bar.SetDefaultPos();
  EXPECT_EQ(bar.m_nCurIndex, 3);
  EXPECT_TRUE(m_page.Take().empty());
}

TEST_F(ItemSliderTest, ClickJumpsAndDragSnaps) {
  CMSliderBar bar;
  MakeItems(bar);
  // A click without moving jumps to the item nearest to the click.
  const int x5 = bar.m_nItemPos[5];
  Press(&bar, QPoint(x5 + 3, 7));
  Release(&bar, QPoint(x5 + 3, 7));
  EXPECT_EQ(bar.m_nCurIndex, 5);
  EXPECT_EQ(bar.m_nThumbPos, x5);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_SETPOS, 55, 0x801}}));
  Press(&bar, QPoint(x5, 7));
  Release(&bar, QPoint(x5, 7));
  EXPECT_TRUE(m_page.Take().empty()) << "the same item again";

  // A drag reports each item it passes and snaps on release; the thumb stays on the track.
  Press(&bar, QPoint(x5, 7));
  Move(&bar, QPoint(x5 + 16, 7));
  Move(&bar, QPoint(x5 + 18, 7));
  Move(&bar, QPoint(x5 + 30, 7));
  Release(&bar, QPoint(x5 + 30, 7));
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_SLIDER_TRACK, 56, 0x801},
                                                {WM_SLIDER_TRACK, 57, 0x801},
                                                {WM_SLIDER_SETPOS, 57, 0x801}}));
  Press(&bar, QPoint(bar.m_nThumbPos, 7));
  Move(&bar, QPoint(2000, 7));
  EXPECT_EQ(bar.m_nThumbPos, 300 - 7);
  Release(&bar, QPoint(2000, 7));
  EXPECT_EQ(bar.m_nCurIndex, 18);
  EXPECT_EQ(m_page.Take().back(), (Notice{WM_SLIDER_SETPOS, 68, 0x801}));
}

TEST_F(ItemSliderTest, NoItemsStopsAfterTheBox) {
  CMSliderBar bar;
  ASSERT_TRUE(bar.Create(&m_page, QRect(10, 10, 300, 14), &m_thumb));
  bar.SetBar(nullptr, QRect(10, 10, 300, 14), RGB(48, 50, 58), RGB(201, 81, 0));
  Press(&bar, QPoint(100, 7));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"m_nItemNum<=0");
  EXPECT_FALSE(bar.m_bDragging);
  Move(&bar, QPoint(150, 7));
  Release(&bar, QPoint(150, 7));
  EXPECT_TRUE(m_page.Take().empty());
  EXPECT_EQ(bar.NearestItem(150), -1);
  bar.m_nItemNum = -3;
  Press(&bar, QPoint(100, 7));
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_FALSE(bar.m_bDragging);
}

// ---- position bar ----

TEST_F(SliderTest, PositionBar) {
  const QImage bk = LoadSkinImage(u"bar_nr.png");
  const QImage fill = LoadSkinImage(u"bar_ov.png");
  ASSERT_FALSE(bk.isNull());
  CPngHProgressBar bar;
  CreatePngProgress(bar, &m_page, &bk, &fill, QRect(26, 200, 240, 14));
  ASSERT_NE(bar.m_pBkImg, nullptr) << "pictures of the bar's size are cut from their origin";
  ASSERT_NE(bar.m_pFillImg, nullptr);
  EXPECT_EQ(bar.m_nMin, 1);
  EXPECT_EQ(bar.m_nMax, 100);
  bar.SetPos(150);
  EXPECT_EQ(bar.GetPos(), 1);
  bar.SetPos(50);
  EXPECT_EQ(bar.FillWidth(), 49 * 240 / 99);

  struct Case {
    int x, pos;
  } cases[] = {{0, 2}, {-20, 2}, {120, 51}, {239, 100}, {500, 100}};
  for (const Case& c : cases) {
    Press(&bar, QPoint(c.x, 7));
    Release(&bar, QPoint(c.x, 7));
    EXPECT_EQ(bar.GetPos(), c.pos) << "x " << c.x;
    EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_PROGRESS_DRAG, plat::WPARAM(c.pos), 563}})) << "x " << c.x;
  }
  Press(&bar, QPoint(0, 7));
  Move(&bar, QPoint(120, 7));
  EXPECT_EQ(bar.GetPos(), 50);
  Release(&bar, QPoint(120, 7));
  m_page.Take();

  bar.m_bLocked = 1;
  Press(&bar, QPoint(10, 7));
  Release(&bar, QPoint(10, 7));
  EXPECT_TRUE(m_page.Take().empty());

  // An empty range neither divides by zero nor leaves it.
  bar.m_bLocked = 0;
  bar.SetRange(5, 5);
  bar.SetPos(5);
  EXPECT_EQ(bar.FillWidth(), 0);
  Press(&bar, QPoint(100, 7));
  Move(&bar, QPoint(110, 7));
  Release(&bar, QPoint(110, 7));
  EXPECT_EQ(bar.GetPos(), 5);
}

}  // namespace
