// Renders the sliders, the position bar and the tree lists in their states into <build folder>/gallery/ to be
// looked at, and checks that each picture shows the control's parts where they belong.
#include <QDir>
#include <QPainter>

#include "controls/pngbtn.h"
#include "controls/slider.h"
#include "controls/treelist.h"
#include "ctl3_fixture.h"
#include "foundation/fonts.h"

using namespace ctl3;

namespace {

// Puts controls into chosen states, grabs them as images, probes pixels at known places and saves
// the pictures as one sheet per group. The Gallery fixture supplies configuration, fonts, the
// thumb picture and the page the controls are created on. Tests take their pictures with Shot or
// the control's own Render, compare colours through Near and pass named pictures to SaveSheet. The
// sheets go to the folder resolved here, two levels above the executable's own, which is created
// if needed.
QString GalleryDir() {
  const QString dir = QCoreApplication::applicationDirPath() + "/../../gallery";
  QDir().mkpath(dir);
  return QDir(dir).absolutePath();
}

const QColor kWindow(18, 18, 21);
const QColor kPanel(30, 31, 36);

class Gallery : public ControlTest {
 protected:
  void SetUp() override {
    // Has to come first: it points g_szAppDir at the data folder that the skins are loaded from.
    ControlTest::SetUp();
    ReadCfgIni();
    CreateUiFonts();
    m_bk = QImage(800, 600, QImage::Format_ARGB32_Premultiplied);
    // The same colour as the page, so places where a control shows its background can be checked
    // against kPanel.
    m_bk.fill(kPanel);
    m_thumb = LoadSkinImage(u"slider.png");
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // thumb picture.
    ASSERT_FALSE(m_thumb.isNull());
    m_page.resize(800, 600);
    m_page.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, kPanel);
    m_page.setPalette(pal);
    m_page.show();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, fonts first, then the folder and message box handler.
    RemoveUiFonts();
    ControlTest::TearDown();
  }
  // The widget as it shows on the page (children included).
  static QImage Shot(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

  // Pictures side by side with their names below.
  static void SaveSheet(const QString& file, const std::vector<std::pair<QString, QImage>>& shots) {
    int w = 0, h = 0;
    for (const auto& s : shots) {
      w = std::max(w, s.second.width());
      h = std::max(h, s.second.height());
    }
    // The minimum of 120 leaves room for a caption under a narrow picture. Three pictures of 240 x
    // 14 give rows of 260 x 54 and a sheet 162 high.
    const int cellW = std::max(w, 120) + 20, cellH = h + 40;
    QImage sheet(cellW, cellH * int(shots.size()), QImage::Format_ARGB32);
    sheet.fill(kWindow);
    QPainter p(&sheet);
    p.setFont(MakeLogFont(-11, 400, u"Open Sans"));
    int y = 0;
    for (const auto& [name, img] : shots) {
      p.drawImage(10, y + 10, img);
      p.setPen(QColor(150, 154, 164));
      p.drawText(QRect(10, y + h + 14, cellW, 20), Qt::AlignLeft, name);
      y += cellH;
    }
    // The painter is closed before the image it draws on is saved.
    p.end();
    EXPECT_TRUE(sheet.save(GalleryDir() + "/" + file));
  }

  // Lives until after TearDown, while the controls are locals of the test bodies and are destroyed
  // before it.
  Recorder m_page;
  QImage m_bk;
  QImage m_thumb;
};

// Each channel may differ by up to 11, which absorbs blending and shading in the skins: for red
// 201, values from 190 to 212 pass. Alpha is not compared.
bool Near(QRgb px, const QColor& c) {
  return std::abs(qRed(px) - c.red()) < 12 && std::abs(qGreen(px) - c.green()) < 12 &&
         std::abs(qBlue(px) - c.blue()) < 12;
}

TEST_F(Gallery, SliderBars) {
  CPngSliderBar bar;
  ASSERT_EQ(CreatePngSliderBar(bar, &m_page, &m_bk, &m_thumb, u"bar_nr.png", u"bar_ov.png", nullptr, 0, 10, 148,
                               QRect(20, 20, 240, 14), QRect(20, 20, 240, 14)),
            1);
  int32_t pos[11];
  // Eleven stops, one for each value from 0 to 10. The checks below use pos[v] as the thumb's
  // centre, so the scale and the drawing have to agree on that.
  CalcScalePos(240, 14, pos, 11);
  bar.m_Slider.SetScalePos(11, pos);
  std::vector<std::pair<QString, QImage>> shots;
  for (int v : {0, 3, 10}) {
    bar.SetPos(v);
    const QImage img = Shot(bar);
    shots.push_back({QString("value %1").arg(v), img});
    const int centre = pos[v];
    EXPECT_TRUE(Near(img.pixel(centre, 7), QColor(255, 200, 0))) << "thumb at " << centre;
    // The probes 12 pixels to either side are meant to clear the thumb. The left one is skipped at
    // 0 and the right one at 10, where the thumb rests at that end of the track.
    if (v > 0) {
      EXPECT_TRUE(Near(img.pixel(centre - 12, 7), QColor(201, 81, 0))) << "fill left of the thumb";
    }
    if (v < 10) {
      EXPECT_TRUE(Near(img.pixel(centre + 12, 7), QColor(48, 50, 58))) << "track right of the thumb";
      EXPECT_TRUE(Near(img.pixel(centre + 12, 1), kPanel)) << "background above the track";
    }
  }
  // Mid-drag: the fill follows the thumb's left edge.
  CPngSlider& t = bar.m_Slider;
  bar.SetPos(2);
  Press(&t, QPoint(7, 7));
  // Events carry coordinates local to the thumb, so the bar position 150 is converted by taking
  // off the thumb's own. The thumb moves with the drag, which is why the release works the offset
  // out again.
  Move(&t, QPoint(150, 7) - t.pos());
  // Taken between move and release, since the release ends the state being pictured.
  shots.push_back({"dragging", Shot(bar)});
  Release(&t, QPoint(150, 7) - t.pos());
  bar.m_bDebug = 1;
  shots.push_back({"debug marks", Shot(bar)});
  SaveSheet("slider_bar.png", shots);

  // The colour panel's channel bars, over a background the bars' source rectangle lies in.
  CPngSliderBar rgb;
  ASSERT_EQ(CreatePngSliderBar(rgb, &m_page, &m_bk, &m_thumb, u"rgbbar_nr.png", u"rgbbar_ov.png", nullptr, 0, 255,
                               2167, QRect(170, 60, 300, 14), QRect(170, 60, 300, 14)),
            1);
  rgb.SetPos(199);
  SaveSheet("slider_rgb.png", {{"red 199", Shot(rgb)}});

  // A source rectangle past the background still shows the track (on a clear ground).
  CPngSliderBar clipped;
  // The thumb picture serves as the background here, and the source rectangle at (300, 300) lies
  // outside it.
  ASSERT_EQ(CreatePngSliderBar(clipped, &m_page, &m_thumb, &m_thumb, u"bar_nr.png", nullptr, nullptr, 0, 4, 1,
                               QRect(300, 300, 240, 14), QRect(20, 100, 240, 14)),
            1);
  ASSERT_NE(clipped.m_pTrackImg, nullptr);
  EXPECT_TRUE(Near(clipped.m_pTrackImg->pixel(120, 7), QColor(48, 50, 58)));
}

TEST_F(Gallery, ItemSliderAndPositionBar) {
  CMSliderBar items;
  ASSERT_TRUE(items.Create(&m_page, QRect(20, 20, 300, 14), &m_thumb));
  items.SetBar(nullptr, QRect(20, 20, 300, 14), RGB(48, 50, 58), RGB(201, 81, 0));
  // Fills the table of thumb positions that the loop reads by item index.
  CalcMSliderScale(items.m_nThumbWidth, 300, items.m_nItemPos);
  items.m_nItemNum = 19;
  std::vector<std::pair<QString, QImage>> shots;
  for (int i : {0, 9, 18}) {
    // Index and thumb position are set by hand and must be changed together, as no drag keeps them
    // in step here.
    items.m_nCurIndex = i;
    items.m_nThumbPos = items.m_nItemPos[i];
    const QImage img = items.Render().convertToFormat(QImage::Format_ARGB32);
    shots.push_back({QString("item %1").arg(i), img});
    EXPECT_TRUE(Near(img.pixel(items.m_nThumbPos, 7), QColor(255, 200, 0)));
    if (i < 18) {
      EXPECT_TRUE(Near(img.pixel(items.m_nThumbPos + 12, 7), QColor(48, 50, 58)));
    }
  }
  SaveSheet("slider_items.png", shots);

  const QImage bk = LoadSkinImage(u"bar_nr.png");
  const QImage fill = LoadSkinImage(u"bar_ov.png");
  CPngHProgressBar progress;
  CreatePngProgress(progress, &m_page, &bk, &fill, QRect(26, 100, 240, 14));
  shots.clear();
  for (int v : {1, 50, 100}) {
    progress.SetPos(v);
    const QImage img = Shot(progress);
    shots.push_back({QString("%1 %").arg(v), img});
    // Half of 240 puts the edge of the fill near 120, so 60 lies well inside the fill and 180 well
    // beyond it.
    if (v == 50) {
      EXPECT_TRUE(Near(img.pixel(60, 7), QColor(201, 81, 0)));
      EXPECT_TRUE(Near(img.pixel(180, 7), QColor(48, 50, 58)));
    }
  }
  SaveSheet("progress_bar.png", shots);
}

TEST_F(Gallery, TreeLists) {
  auto colours = [](CTreeCtrlEx& t) {
    t.m_pItemFont = &g_fntUi;
    t.m_clrTextItem = gVar.clrLstBoxTxtNr;
    t.m_clrTextSel = gVar.clrLstBoxTxtDn;
    // The configured colours keep red in the lowest byte, while the tree's fills want alpha, red,
    // green, blue from the top. Each channel is therefore moved and alpha set to opaque: RGB(201,
    // 81, 0) becomes 0xffc95100.
    t.m_argbBk = 0xff000000u | (GetRValue(gVar.clrLstBoxBkg) << 16) | (GetGValue(gVar.clrLstBoxBkg) << 8) |
                 GetBValue(gVar.clrLstBoxBkg);
    t.m_argbSel = 0xff000000u | (GetRValue(gVar.clrLstBoxItem) << 16) | (GetGValue(gVar.clrLstBoxItem) << 8) |
                  GetBValue(gVar.clrLstBoxItem);
    t.m_argbHover = 0xff2a2c33;
    t.m_bHoverFill = 1;
  };

  // The macro list: folders and macros, one selected, one under the mouse.
  CTreeCtrlEx tree;
  colours(tree);
  ASSERT_EQ(CTreeCtrlEx::CreateCtrl(tree, &m_page, 262, QRect(0, 0, 284, 240)), 1);
  tree.SetItemHeight(38);
  const HTREEITEM games = tree.InsertItemBmp(1, TVI_ROOT, 0, nullptr, 0, u"Games", 0, 0, 4);
  tree.InsertItemBmp(0, games, 0, nullptr, 0, u"Reload", 1, 0, 4);
  // The 1 in third place makes this the selected row; no SelectItem call follows.
  const HTREEITEM sel = tree.InsertItemBmp(0, games, 1, nullptr, 0, u"Crouch jump", 2, 0, 4);
  tree.InsertItemBmp(0, TVI_ROOT, 0, nullptr, 0, u"A macro name far too long to fit in the list's width", 3, 0, 4);
  const HTREEITEM hover = tree.InsertItemBmp(0, TVI_ROOT, 0, nullptr, 0, u"Copy and paste", 4, 0, 4);
  // Set directly, so the picture does not depend on where the real mouse is.
  tree.m_hHover = hover;
  const QImage img = Shot(tree);
  QRect r;
  ASSERT_TRUE(tree.GetItemRect(sel, r, true));
  // Two pixels in from the row's corner, to meet the fill and not the text.
  EXPECT_TRUE(Near(img.pixel(2, r.top() + 2), QColor(201, 81, 0))) << "selected row filled in the accent";
  ASSERT_TRUE(tree.GetItemRect(hover, r, true));
  EXPECT_TRUE(Near(img.pixel(2, r.top() + 2), QColor(42, 44, 51))) << "hovered row";
  SaveSheet("tree_list.png", {{"folders, selection, hover, ellipsis", img}});

  // The lighting page's effect list: radio circles, the selected one filled.
  CTreeCtrlExZy effects;
  colours(effects);
  ASSERT_EQ(CTreeCtrlEx::CreateCtrl(effects, &m_page, 261, QRect(300, 0, 284, 300)), 1);
  // Creation goes through the base class's static function, yet the derived list must have its
  // circle pictures afterwards.
  ASSERT_NE(effects.m_pCircleNr, nullptr);
  ASSERT_NE(effects.m_pCircleDn, nullptr);
  effects.SetItemHeight(38);
  const char16_t* names[] = {u"Static", u"Breathing", u"Wave", u"Ripple", u"Music", u"Key groups", u"Off"};
  HTREEITEM rows[7];
  // Seven rows of 38 take 266 pixels, so they fit into the height of 300 without scrolling.
  for (uint32_t i = 0; i < 7; ++i) rows[i] = effects.InsertItemBmp(0, TVI_ROOT, 0, nullptr, 0, names[i], i, 0, 40);
  effects.SelectItem(rows[2]);
  effects.m_hHover = rows[4];
  const QImage list = Shot(effects);
  ASSERT_TRUE(effects.GetItemRect(rows[2], r, true));
  EXPECT_TRUE(Near(list.pixel(2, r.center().y()), QColor(201, 81, 0)));
  // The probe sits 5 pixels inside the circle's left edge, where an open circle would show the
  // row's fill instead.
  EXPECT_TRUE(Near(list.pixel(18 + 5, r.center().y()), QColor(230, 230, 232))) << "filled circle";
  ASSERT_TRUE(effects.GetItemRect(rows[0], r, true));
  // Only rules out the dark ground, since the ring's exact shade is not fixed here.
  EXPECT_FALSE(Near(list.pixel(18, r.center().y()), QColor(20, 20, 20))) << "open circle's ring";
  SaveSheet("tree_list_radio.png", {{"effects: selected, hover", list}});
}

}  // namespace
