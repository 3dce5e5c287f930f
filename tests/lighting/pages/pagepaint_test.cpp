// The lighting pages paint straight into the window's back buffer and only the repainted area, with every
// pixel as when each paint composed the whole page in an image of its own and copied that to the window.
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <functional>

#include "controls/pngbtn.h"
#include "lighting/customdlg.h"
#include "lighting/ledpage.h"
#include "lighting/sideledpage.h"
#include "shell/workspace.h"
#include "tests/common/big_allocs.h"
#include "tests/common/pattern_image.h"
#include "tests/lighting/pages/fixture.h"

namespace pagetest {
namespace {

enum class Paint { kEarlier, kPoison, kNow };

// A page that can paint as before (the whole page in a new image, then copied), paint a poison colour, or
// paint as it does now.
template <class Page>
class PaintProbe : public Page {
 public:
  using Page::Page;
  Paint mode = Paint::kNow;

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (mode == Paint::kNow) return Page::paintEvent(e);
    if (mode == Paint::kPoison) {
      QPainter(this).fillRect(this->rect(), QColor(255, 0, 255));
      return;
    }
    QImage buf(this->size(), QImage::Format_ARGB32_Premultiplied);
    buf.fill(QColor(18, 18, 21));
    QPainter p(&buf);
    if (this->m_pPageBkg && !this->m_pPageBkg->isNull()) p.drawImage(0, 0, *this->m_pPageBkg);
    this->PaintPicture(p);
    p.fillRect(QRect(QPoint(294, 512), QPoint(1405, this->height() - 1)), ColorFromRef(gVar.clrLstBoxBkg));
    LabelPainter lp(p);
    this->PaintLabels(p, lp);
    if (gVar.nUIDebug) {
      p.setPen(QColor(255, 0, 0));
      p.setBrush(Qt::NoBrush);
      p.drawRect(this->rect().adjusted(0, 0, -1, -1));
    }
    p.end();
    QPainter screen(this);
    screen.drawImage(0, 0, buf);
  }
};

// What the window shows: its back buffer.
QImage OnScreen(QWidget& w) { return w.screen()->grabWindow(w.winId()).toImage(); }

class PagePaint : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    main = LoadPageBackground(u"main_nr.png");
    ASSERT_TRUE(main);
    ASSERT_EQ(main->format(), QImage::Format_Indexed8);
    bk = ImageArea(*main, kPage);
    ASSERT_FALSE(bk.isNull());
    pattern = testutil::PatternImage8(kPage.size());
  }

  // The page in each of its states looks the same painted now as before: whole, and after each of a set of
  // areas was poisoned and repainted. No page-sized image is made by a paint now (the earlier paint made
  // one each time).
  template <class Page>
  void Check(const QImage* pageBkg, const std::vector<std::pair<const char*, std::function<void(Page&)>>>& states) {
    auto page = std::make_unique<PaintProbe<Page>>(nullptr, nullptr, kPage, pageBkg);
    page->show();
    page->RefreshFromProfile();
    QCoreApplication::processEvents();
    const QRect areas[] = {
        page->rect(),                // everything
        QRect(0, 0, 300, 835),       // the effect list and the page's left edge
        QRect(250, 480, 900, 120),   // across the picture and the top of the control area
        QRect(600, 700, 37, 23),     // a few pixels inside the control area, labels included
        QRect(1390, 820, 27, 15),    // the page's bottom right corner
    };
    for (const auto& [name, state] : states) {
      SCOPED_TRACE(name);
      state(*page);
      page->mode = Paint::kEarlier;
      page->repaint();
      const QImage before = OnScreen(*page);
      ASSERT_EQ(before.size(), kPage.size());
      for (const QRect& r : areas) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>{r.x(), r.y(), r.width(), r.height()}));
        page->mode = Paint::kPoison;
        page->repaint(r);
        ASSERT_NE(OnScreen(*page), before);
        page->mode = Paint::kNow;
        page->repaint(r);
        EXPECT_EQ(OnScreen(*page), before);
      }
      if (!testutil::BigAllocs::Available()) continue;
      const size_t pageBytes = size_t(kPage.width()) * size_t(kPage.height());  // a page at 8 bits a pixel
      {
        page->mode = Paint::kEarlier;
        testutil::BigAllocs big(pageBytes);
        page->repaint();
        EXPECT_GE(big.count(), 1) << "the count sees the earlier paint's image";
      }
      page->mode = Paint::kNow;
      testutil::BigAllocs big(pageBytes);
      for (int i = 0; i < 3; ++i) {
        page->repaint();
        page->repaint(QRect(600, 700, 37, 23));
      }
      EXPECT_EQ(big.count(), 0);
    }
  }

  static constexpr QRect kPage{81, 64, 1417, 835};
  std::unique_ptr<QImage> main;
  QImage bk, pattern;
};

TEST_F(PagePaint, LightingPageLooksAsBefore) {
  ASSERT_NE(Open("5002"), 0);
  const QImage wide = pattern.convertToFormat(QImage::Format_RGB32);
  for (const QImage* pageBkg : std::vector<const QImage*>{&bk, &pattern, &wide, nullptr}) {
    SCOPED_TRACE(pageBkg ? pageBkg->depth() : 0);
    Check<CLedDlg>(pageBkg, {
        {"first effect", [](CLedDlg&) {}},
        {"key-group effect",
         [](CLedDlg& p) {
           ASSERT_TRUE(p.m_tree.SelectByData(uint32_t(gVar.nGaoshouIndex)));
           p.OnEffectSelect();
         }},
        {"music", [](CLedDlg& p) {
           if (!p.m_tree.SelectByData(uint32_t(kMusicLedIndex))) return;
           p.OnEffectSelect();
         }},
    });
  }
}

TEST_F(PagePaint, SideLedAndCustomPagesLookAsBefore) {
  ASSERT_NE(Open("5002"), 0);
  ASSERT_TRUE(gVar.bShowSideLED);
  Check<CSideLedDlg>(&pattern, {{"first effect", [](CSideLedDlg&) {}},
                           {"option shown", [](CSideLedDlg& p) {
                              ASSERT_TRUE(p.m_tree.SelectByData(2));
                              p.OnEffectSelect();
                            }}});
  Check<CCustomDlg>(&pattern, {{"first effect", [](CCustomDlg&) {}}});
  g_lstEffect.RemoveAll();
  g_pCurEffect = nullptr;
}

}  // namespace
}  // namespace pagetest
