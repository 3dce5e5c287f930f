// The keyboard view: placement, hit test, rubber band, row and bounding queries, pickable keys and the
// notices a click, a right click and a band send.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/globals.h"
#include "lighting/kbview.h"
#include "tests/lighting/core/helpers.h"

namespace {

using lighttest::Mouse;
using lighttest::Notice;
using lighttest::Recorder;

RECT R(int l, int t, int r, int b) { return {l, t, r, b}; }

class KbViewTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&gVar, 0, sizeof gVar); }
  // Keys with these rectangles and codes; the rest of the table stays empty.
  void Keys(CKbKeyMap& m, std::initializer_list<std::pair<RECT, uint32_t>> keys) {
    int i = 0;
    for (const auto& [rc, code] : keys) {
      m.m_Keys[i].rcKey = rc;
      m.m_Keys[i].nCode = code;
      ++i;
    }
    gVar.nUIKeyNum = i;
  }
};

TEST_F(KbViewTest, PlacementTruncatesTowardZero) {
  EXPECT_EQ(KbViewOrigin(1132, 499), QPoint(284, 0));
  EXPECT_EQ(KbViewOrigin(1134, 499), QPoint(283, 0));
  EXPECT_EQ(KbViewOrigin(1133, 499), QPoint(284, 0));
  EXPECT_EQ(KbViewOrigin(1200, 600), QPoint(250, -50));
  gVar.nCurFw = 1;
  EXPECT_EQ(KbViewOrigin(1132, 499), QPoint(284, 15));
}

TEST_F(KbViewTest, HitTestAndQueries) {
  CKbKeyMap m;
  // 0: Esc 40 wide; 1 overlaps 2; a row of A, S and the space bar below.
  Keys(m, {{R(0, 0, 40, 40), 0x1B},
           {R(100, 0, 160, 40), 'Q'},
           {R(140, 0, 200, 40), 'W'},
           {R(60, 50, 100, 90), 'S'},
           {R(0, 50, 40, 90), 'A'},
           {R(100, 100, 400, 140), 32}});
  EXPECT_EQ(m.KeyFromPoint(150, 10), 1);  // overlap: the lower index
  EXPECT_EQ(m.KeyFromPoint(160, 10), 2);  // right edge exclusive
  EXPECT_EQ(m.KeyFromPoint(39, 39), 0);
  EXPECT_EQ(m.KeyFromPoint(40, 40), -1);
  // The space bar is as wide as key 0 for the music lighting, centred: 230..270.
  EXPECT_EQ(m.FindKeyAt(120, 110), -1);
  EXPECT_EQ(m.FindKeyAt(235, 110), 5);
  EXPECT_EQ(m.KeyFromPoint(120, 110), 5);

  uint8_t row[30];
  EXPECT_EQ(m.GetRowKeys('Z', row), 0);
  ASSERT_EQ(m.GetRowKeys('S', row), 2);
  EXPECT_EQ(row[0], 'A');
  EXPECT_EQ(row[1], 'S');

  const KbRectF b = m.GetKeysBounds();
  EXPECT_FLOAT_EQ(b.x, 0);
  EXPECT_FLOAT_EQ(b.y, 0);
  EXPECT_FLOAT_EQ(b.w, 400);
  EXPECT_FLOAT_EQ(b.h, 140);

  QPainterPath region;
  region.addRect(QRectF(0, 0, 50, 45));
  EXPECT_EQ(CKbKeyMap::HitTestKey(R(10, 10, 20, 20), region), 4);
  EXPECT_EQ(CKbKeyMap::HitTestKey(R(30, 30, 60, 60), region), 1);
  EXPECT_EQ(CKbKeyMap::HitTestKey(R(60, 60, 70, 70), region), 0);
}

TEST_F(KbViewTest, EmptyTableHasAnEmptyBox) {
  // No key has a width: a box of nothing rather than 65536 to 0, so that callers dividing by it see 0.
  CKbKeyMap m;
  const KbRectF b = m.GetKeysBounds();
  EXPECT_EQ(b.w, 0);
  EXPECT_EQ(b.h, 0);
  uint8_t row[30];
  EXPECT_EQ(m.GetRowKeys(0, row), 0);
}

TEST_F(KbViewTest, RubberBandCatchesByCorners) {
  CKbKeyMap m;
  Keys(m, {{R(0, 0, 40, 40), 1}, {R(100, 0, 300, 200), 2}, {R(50, 0, 90, 40), 3}});
  EXPECT_EQ(m.CatchBand(R(35, 35, 48, 60)), 1);  // the bottom-right corner of key 0 only
  EXPECT_EQ(m.m_nBandKeys[0], 0);
  EXPECT_EQ(m.m_nBandKeys[1], -1);
  EXPECT_EQ(m.CatchBand(R(150, 50, 250, 150)), 0);  // inside the big key, no corner of it
  // Empty entries (at 0, 0 with no width) are never caught.
  EXPECT_EQ(m.CatchBand(R(0, 0, 95, 45)), 2);
  EXPECT_EQ(m.m_nBandKeys[0], 0);
  EXPECT_EQ(m.m_nBandKeys[1], 2);
}

TEST_F(KbViewTest, CodesOfDefaults) {
  auto key = [](uint32_t type, uint8_t mod, uint8_t k, uint32_t value = 0) {
    KEYINFO ki{};
    ki.dwFunc = type << 24 | value;
    ki.byModifier = mod;
    ki.byKey = k;
    return ki;
  };
  EXPECT_EQ(CKbKeyMap::CodeOfDefault(key(2, 0, 'A')), uint32_t('A'));
  EXPECT_EQ(CKbKeyMap::CodeOfDefault(key(2, 0x01 | 0x02, 0)), 162u);  // left Ctrl before left Shift
  EXPECT_EQ(CKbKeyMap::CodeOfDefault(key(2, 0x10 | 0x02, 0)), 163u);  // right Ctrl before left Shift
  EXPECT_EQ(CKbKeyMap::CodeOfDefault(key(2, 0x80, 0)), 92u);
  EXPECT_EQ(CKbKeyMap::CodeOfDefault(key(9, 0, 0, 250)), 250u);
  EXPECT_EQ(CKbKeyMap::CodeOfDefault(key(4, 0, 'A', 7)), 0u);
}

TEST_F(KbViewTest, BuildsTheTableAndTheOutlineFromTheDescription) {
  gVar.nUIKeyNum = 2;
  gVar.rcKey[0] = R(0, 0, 10, 10);
  gVar.rcKey[1] = R(20, 0, 40, 30);
  gVar.KeyInfo[0][1].dwFunc = 2u << 24;
  gVar.KeyInfo[0][1].byKey = 13;
  gVar.KeyInfo[0][1].byMatrix = 7;
  gVar.nEnterPtNum = 7;
  const POINT outline[] = {{20, 1}, {40, 1}, {40, 30}, {30, 30}, {30, 15}, {20, 15}, {20, 1}, {0, 0}};
  std::memcpy(gVar.ptEnter, outline, sizeof outline);
  gVar.rcKey[2] = R(50, 0, 60, 10);  // beyond nUIKeyNum: not in the table
  CKbKeyMap m;
  m.BuildFromConfig();
  EXPECT_EQ(m.m_Keys[1].nCode, 13u);
  EXPECT_EQ(m.m_Keys[0].nAlpha, 200u);
  EXPECT_EQ(m.m_Keys[2].rcKey.right, 0);
  EXPECT_EQ(m.m_nOutlineKey, 1);
  EXPECT_EQ(m.KeyFromPoint(35, 20), 1);  // inside the L shape
  EXPECT_EQ(m.KeyFromPoint(25, 25), -1);  // in the rectangle, outside the shape
}

class KbViewWidgetTest : public KbViewTest {
 protected:
  void SetUp() override {
    KbViewTest::SetUp();
    view = new CKBColorDlg(&parent);
    view->setGeometry(0, 0, 400, 200);
    Keys(*view, {{R(0, 0, 40, 40), 0x1B}, {R(50, 0, 90, 40), 250}, {R(100, 0, 140, 40), 'A'},
                 {R(150, 0, 190, 40), 'B'}, {R(200, 0, 240, 40), 'C'}});
  }
  Recorder parent;
  CKBColorDlg* view = nullptr;
};

TEST_F(KbViewWidgetTest, PickableKeys) {
  view->m_nMode = kKbModePick;
  const uint8_t list[12] = {3, 0, 0, 0, 5};
  std::memcpy(view->m_nKeyNotToSet, list, sizeof list);
  EXPECT_FALSE(view->IsKeyPickable(2));
  EXPECT_FALSE(view->IsKeyPickable(4));
  EXPECT_TRUE(view->IsKeyPickable(3));
  EXPECT_TRUE(view->IsKeyPickable(-1));
  // With the first four bytes 0 the list counts as empty.
  const uint8_t late[12] = {0, 0, 0, 0, 3};
  std::memcpy(view->m_nKeyNotToSet, late, sizeof late);
  EXPECT_TRUE(view->IsKeyPickable(2));
  gVar.bFnNotToSet = 1;
  EXPECT_FALSE(view->IsKeyPickable(1));
  view->m_nMode = kKbModeColour;
  EXPECT_TRUE(view->IsKeyPickable(1));
}

TEST_F(KbViewWidgetTest, ClicksAndBandsPostNotices) {
  view->m_nMode = kKbModePick;
  gVar.bFnNotToSet = 1;
  view->OnLButtonUp({110, 10});
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_KB_KEYCLICK, 2, 0}}));
  EXPECT_EQ(view->m_nSelKey, 2);
  view->OnLButtonUp({60, 10});  // Fn: nothing, the selection stays
  EXPECT_TRUE(parent.Take().empty());
  EXPECT_EQ(view->m_nSelKey, 2);
  view->OnRButtonUp({160, 10});
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_KB_KEYRCLICK, 3, 0}}));
  view->OnLButtonUp({300, 150});  // beside the keys: selection cleared, no notice
  EXPECT_TRUE(parent.Take().empty());
  EXPECT_EQ(view->m_nSelKey, -1);

  view->m_nMode = kKbModeColour;
  view->m_bBandSelect = 1;
  // Press and release at one point: a click, no band.
  Mouse(view, QEvent::MouseButtonPress, {110, 10});
  Mouse(view, QEvent::MouseButtonRelease, {110, 10});
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_KB_KEYCLICK, 2, 0}}));
  // A band no wider than key 0 is a click at the release point.
  Mouse(view, QEvent::MouseButtonPress, {150, 5});
  Mouse(view, QEvent::MouseMove, {170, 30});
  Mouse(view, QEvent::MouseButtonRelease, {170, 30});
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_KB_KEYCLICK, 3, 0}}));
  // A wider band catches the keys with a corner inside.
  Mouse(view, QEvent::MouseButtonPress, {95, 20});
  Mouse(view, QEvent::MouseMove, {195, 50});
  Mouse(view, QEvent::MouseButtonRelease, {195, 50});
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_KB_SELECTED, 0, 0}}));
  EXPECT_EQ(view->m_nBandKeys[0], 2);
  EXPECT_EQ(view->m_nBandKeys[1], 3);
  EXPECT_EQ(view->m_nBandKeys[2], -1);
}

TEST_F(KbViewWidgetTest, HoverNoticeInPickModeOnly) {
  view->m_nMode = kKbModePick;
  view->m_bHoverNotify = 1;
  view->OnMouseMove({110, 10});
  view->OnMouseMove({115, 12});
  view->OnMouseMove({300, 150});
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_KB_KEYHOVER, 2, 0},
                                                {plat::WM_KB_KEYHOVER, plat::WPARAM(std::intptr_t(-1)), 0}}));
  view->m_nMode = kKbModeColour;
  view->OnMouseMove({110, 10});
  EXPECT_TRUE(parent.Take().empty());
  EXPECT_EQ(view->m_nHoverKey, 2);
}

TEST_F(KbViewWidgetTest, KeyStateIndexes) {
  view->SetKeyState(132, 1);
  view->SetKeyState(-1, 1);  // no selected key
  for (const KBKEY& k : view->m_Keys) EXPECT_EQ(k.nState, 0u);
  view->m_nSelKey = 3;
  view->SetKeyState(-1, 5);
  EXPECT_EQ(view->m_Keys[3].nState, 5u);
}

TEST_F(KbViewWidgetTest, PaintsKeyColoursThroughThePicture) {
  // A picture with an opaque left half: a key colour shows only where the picture is transparent.
  QImage pic(400, 200, QImage::Format_ARGB32_Premultiplied);
  pic.fill(Qt::transparent);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 120; ++x) pic.setPixelColor(x, y, QColor(38, 39, 45));
  view->m_pImage = std::make_unique<QImage>(pic);
  view->m_nMode = kKbModeColour;
  view->m_nDrawType = 1;
  view->m_Keys[4].clrKey = 0x0000FF;  // key C (200..240), red
  view->m_Keys[4].nAlpha = 255;
  view->m_Keys[0].clrKey = 0x00FF00;  // key Esc, under the opaque half
  const QImage img = view->Render();
  EXPECT_EQ(img.pixelColor(220, 20), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(20, 20), QColor(38, 39, 45));
}

}  // namespace
