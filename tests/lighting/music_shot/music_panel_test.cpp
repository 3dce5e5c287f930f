// The colour tools of the lighting page in music mode read colours the same way round: the swatch shows the
// music colour, the panel's fields its own colour (red is the low byte), and a colour picked or typed in
// the panel reaches the swatch and the music settings unchanged.
#include <QCoreApplication>
#include <QLineEdit>

#include "lighting/audiodct.h"
#include "lighting/colorpanel.h"
#include "lighting/ledpage.h"
#include "tests/lighting/pages/fixture.h"

namespace {

class MusicPanel : public pagetest::PageFixture {};

QColor SwatchColour(const CColorBtnDlg& swatch) {
  const QImage img = swatch.Render();
  return img.pixelColor(img.width() / 2, img.height() / 2);
}

std::vector<QString> Fields(CClrPanelDlg& panel) {
  return {panel.Field(0)->text(), panel.Field(1)->text(), panel.Field(2)->text()};
}

}  // namespace

TEST_F(MusicPanel, SwatchAndPanelAgreeOnTheByteOrder) {
  ASSERT_NE(Open("5002"), 0);
  auto page = std::make_unique<CLedDlg>(nullptr, nullptr, QRect(81, 64, 1417, 835), nullptr);
  page->show();
  page->RefreshFromProfile();
  ASSERT_TRUE(page->m_tree.SelectByData(uint32_t(kMusicLedIndex)));
  page->OnEffectSelect();
  CClrPanelDlg& panel = *page->m_pPanel;
  // The music colour (green by default) in the swatch; the panel's own start colour 0xFFC704 in its fields.
  EXPECT_EQ(AudioLoad(g_AudioDct.clrMusic), COLORREF(0x00FF00));
  EXPECT_EQ(SwatchColour(*page->m_pSwatch), QColor(0, 255, 0));
  EXPECT_EQ(panel.m_clrCur, COLORREF(0xFFC704));
  EXPECT_EQ(Fields(panel), (std::vector<QString>{"4", "199", "255"}));

  struct Row {
    const char* what;
    std::function<void()> act;
    QColor shown;
    COLORREF clr;
  } rows[] = {
      {"red preset", [&] { panel.PickAt(panel.m_rcPreset[0].center()); }, QColor(255, 0, 0), 0x0000FF},
      {"orange preset", [&] { panel.PickAt(panel.m_rcPreset[1].center()); }, QColor(255, 128, 0), 0x0080FF},
      {"typed 4, 199, 255",
       [&] {
         const char* v[3] = {"4", "199", "255"};
         for (int i = 0; i < 3; ++i) {
           panel.Field(i)->setText(v[i]);
           panel.OnFieldEdited(i);
         }
       },
       QColor(4, 199, 255), 0xFFC704},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.act();
    QCoreApplication::processEvents();  // the panel posts its colour to the page
    EXPECT_EQ(panel.m_clrCur, r.clr);
    EXPECT_EQ(Fields(panel), (std::vector<QString>{QString::number(r.shown.red()), QString::number(r.shown.green()),
                                                   QString::number(r.shown.blue())}));
    EXPECT_EQ(SwatchColour(*page->m_pSwatch), r.shown);
    EXPECT_EQ(AudioLoad(g_AudioDct.clrMusic), r.clr);
  }
}
