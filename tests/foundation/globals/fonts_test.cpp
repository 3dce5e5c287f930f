// UI fonts: cell-height sizing, weights, and which fonts a configured face makes.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include "foundation/config.h"
#include "foundation/fonts.h"

namespace {

class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::fill(std::begin(gVar.szFontName), std::end(gVar.szFontName), u'\0'); }
  void TearDown() override {
    RemoveUiFonts();
    std::fill(std::begin(gVar.szFontName), std::end(gVar.szFontName), u'\0');
  }
};

}  // namespace

TEST_F(FontsTest, PositiveHeightIsTheCellHeight) {
  struct Case {
    int height;
    const char16_t* face;
  };
  const Case cases[] = {{34, u"Open Sans ExtraBold"}, {28, u"Open Sans Semibold"}, {22, u"Open Sans Semibold"},
                        {20, u"Open Sans Light"},     {24, u"Open Sans"},          {12, u"Open Sans"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const QFont f = MakeLogFont(c.height, 400, c.face);
    EXPECT_NEAR(QFontMetrics(f).height(), c.height, 1);
    EXPECT_LT(f.pixelSize(), c.height);  // the em is smaller than the cell
  }
  EXPECT_EQ(MakeLogFont(-20, 400, u"Open Sans").pixelSize(), 20);  // negative: the em itself
}

TEST_F(FontsTest, WeightsMapOntoTheSameScale) {
  struct Case {
    int weight;
    QFont::Weight expected;
  };
  const Case cases[] = {{0, QFont::Normal},   {100, QFont::Thin},   {200, QFont::ExtraLight}, {400, QFont::Normal},
                        {700, QFont::Bold},   {900, QFont::Black},  {5000, QFont::Weight(1000)}};
  for (const Case& c : cases) EXPECT_EQ(MakeLogFont(20, c.weight, u"Open Sans").weight(), c.expected) << c.weight;
}

TEST_F(FontsTest, DefaultFacesResolveToTheInstalledOpenSans) {
  ASSERT_EQ(CreateUiFonts(), 1);
  struct Case {
    const CUiFont* font;
    const char* style;
  };
  const Case cases[] = {{&g_fntTitle, "ExtraBold"}, {&g_fntLight, "Light"}, {&g_fntUi, "Semibold"},
                        {&g_fntSmall, "Semibold"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(c.font->IsMade());
    const QFontInfo info(c.font->Font());
    EXPECT_TRUE(info.family().startsWith("Open Sans", Qt::CaseInsensitive)) << info.family().toStdString();
    EXPECT_TRUE(info.styleName().contains(c.style, Qt::CaseInsensitive) ||
                info.family().contains(c.style, Qt::CaseInsensitive))
        << info.family().toStdString() << " / " << info.styleName().toStdString();
  }
  EXPECT_FALSE(g_fntCustom.IsMade());
  EXPECT_FALSE(g_fntPage.IsMade());
}

TEST_F(FontsTest, ConfiguredFaceMakesOnlyCustomUiAndSmall) {
  const std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), gVar.szFontName);
  ASSERT_EQ(CreateUiFonts(), 1);
  for (const CUiFont* f : {&g_fntCustom, &g_fntUi, &g_fntSmall}) {
    ASSERT_TRUE(f->IsMade());
    EXPECT_EQ(f->Font().family(), QString::fromStdU16String(face));
    EXPECT_NEAR(QFontMetrics(f->Font()).height(), 24, 1);
  }
  EXPECT_FALSE(g_fntTitle.IsMade());
  EXPECT_FALSE(g_fntLight.IsMade());
  RemoveUiFonts();
  EXPECT_FALSE(g_fntUi.IsMade());
}
