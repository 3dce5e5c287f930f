// The settings page paints straight into the window's back buffer and only the repainted area, with the
// pixels of the whole page composed in an image of its own (as each paint did before).
#include <QPainter>
#include <QScreen>

#include "fixture.h"
#include "shell/settingpage.h"
#include "tests/common/big_allocs.h"
#include "tests/common/pattern_image.h"

namespace wstest {
namespace {

using CfgPaint = WorkspaceFixture;

TEST_F(CfgPaint, RepaintedAreasLookAsTheWholePageComposedApart) {
  g_pMainBkg = std::make_unique<QImage>(testutil::PatternImage8(QSize(1500, 900)));
  Plug(0x5002, 1);
  MakeWorkspace();
  CCfgDlg* cfg = CfgPage();
  ASSERT_NE(cfg, nullptr);
  parent.resize(1500, 900);
  ws->setGeometry(0, 0, 1500, 900);
  parent.show();
  ws->show();
  ws->ShowTab(kPageCfg);
  QCoreApplication::processEvents();
  ASSERT_TRUE(cfg->isVisible());
  const QRect at(cfg->mapTo(&parent, QPoint(0, 0)), cfg->size());
  auto onScreen = [&] { return parent.screen()->grabWindow(parent.winId()).toImage().copy(at); };

  // The page with its controls, composed in an image of its own.
  QImage whole(cfg->size(), QImage::Format_ARGB32_Premultiplied);
  whole.fill(QColor(18, 18, 21));
  cfg->render(&whole);
  cfg->repaint();
  const QImage before = onScreen();
  EXPECT_EQ(before, whole.convertToFormat(before.format()));

  // Each area is painted in other colours first, then repainted: it is as it was.
  const QRect areas[] = {cfg->rect(), QRect(0, 0, 300, 200), QRect(280, 100, 600, 300), QRect(1400, 800, 17, 35)};
  for (const QRect& r : areas) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>{r.x(), r.y(), r.width(), r.height()}));
    QImage poison(g_pPageBkg->size(), QImage::Format_RGB32);
    poison.fill(QColor(255, 0, 255));
    std::unique_ptr<QImage> page = std::make_unique<QImage>(poison);
    std::swap(g_pPageBkg, page);
    const COLORREF txt = gVar.clrTxt, list = gVar.clrLstBoxBkg;
    gVar.clrTxt = 0x00FF00;
    gVar.clrLstBoxBkg = 0xFF0000;
    cfg->repaint(r);
    ASSERT_NE(onScreen(), before);
    std::swap(g_pPageBkg, page);
    gVar.clrTxt = txt;
    gVar.clrLstBoxBkg = list;
    cfg->repaint(r);
    EXPECT_EQ(onScreen(), before);
  }

  if (!testutil::BigAllocs::Available()) return;
  testutil::BigAllocs big(size_t(cfg->width()) * size_t(cfg->height()));  // the page at 8 bits a pixel
  for (int i = 0; i < 3; ++i) {
    cfg->repaint();
    cfg->repaint(QRect(300, 100, 40, 20));
  }
  EXPECT_EQ(big.count(), 0);
}

}  // namespace
}  // namespace wstest
