// UI fonts: cell-height sizing, weights, and which fonts a configured face makes.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "foundation/config.h"
#include "foundation/fonts.h"

namespace {

// Checks the fonts made from a height, weight and face name, and which of the global UI fonts
// exist once CreateUiFonts has run. Each test starts with an empty configured face, so a test that
// wants one writes it into gVar before creating the fonts. Afterwards the fixture waits for
// measuring work to end, then removes the fonts and clears the name, so nothing carries over into
// the next test. The later tests compare fonts measured ahead on a worker, or planned and made on
// first use, with those MakeLogFont returns directly.
class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::fill(std::begin(gVar.szFontName), std::end(gVar.szFontName), u'\0'); }
  void TearDown() override {
    WaitLogFontWork();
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
    // The pixel size is a whole number, so the resulting cell can miss the requested height by a
    // pixel.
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
  // Weight 0 means Normal, not the thinnest weight, and 5000 is capped at 1000.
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
    // QFont only repeats what was asked for; QFontInfo tells which installed font was really
    // matched.
    const QFontInfo info(c.font->Font());
    EXPECT_TRUE(info.family().startsWith("Open Sans", Qt::CaseInsensitive)) << info.family().toStdString();
    // Depending on how the font is registered, the style appears in the style name or as part of
    // the family name, so either will do.
    EXPECT_TRUE(info.styleName().contains(c.style, Qt::CaseInsensitive) ||
                info.family().contains(c.style, Qt::CaseInsensitive))
        << info.family().toStdString() << " / " << info.styleName().toStdString();
  }
  EXPECT_FALSE(g_fntCustom.IsMade());
  EXPECT_FALSE(g_fntPage.IsMade());
}

TEST_F(FontsTest, ConfiguredFaceMakesOnlyCustomUiAndSmall) {
  const std::u16string face = u"DejaVu Sans";
  // No terminator is copied; the zeros SetUp wrote behind the name end the string.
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

namespace {

// The em a cell height asks for, measured here on the spot.
int EmOnTheSpot(const LogFontSpec& s) {
  QFont f(QString::fromStdU16String(s.face));
  f.setWeight(s.weight <= 0 ? QFont::Normal : QFont::Weight(std::clamp(s.weight, 1, 1000)));
  f.setPixelSize(1000);
  return int(std::lround(s.height * 1000.0 / QFontMetricsF(f).height()));
}

}  // namespace

TEST_F(FontsTest, FacesMeasuredAheadOnAWorkerGiveTheFontsMeasuredOnTheSpot) {
  // Faces no other test here measures, so that the worker measures them.
  const std::vector<LogFontSpec> specs = {{31, 300, u"Open Sans Light"}, {17, 700, u"Open Sans"},
                                          {26, 400, u"No Such Face"}, {-15, 400, u"Open Sans"}};
  PrepareLogFonts(specs);
  // Asked for while the worker may still measure: the same fonts.
  for (const LogFontSpec& s : specs) {
    SCOPED_TRACE(s.height);
    const QFont f = MakeLogFont(s);
    // A negative height needs no measuring: -15 is simply an em of 15.
    EXPECT_EQ(f.pixelSize(), s.height > 0 ? EmOnTheSpot(s) : -s.height);
    EXPECT_EQ(f.family(), QString::fromStdU16String(s.face));
  }
  WaitLogFontWork();
  PrepareLogFonts(specs);  // measured already: nothing to do
  for (const LogFontSpec& s : specs) EXPECT_EQ(MakeLogFont(s), MakeLogFont(s));
}

TEST_F(FontsTest, APlannedFontIsMadeWhenFirstUsed) {
  const LogFontSpec spec{28, 100, u"Open Sans Semibold"};
  CUiFont font;
  EXPECT_FALSE(font.IsMade());
  font.Plan(spec);
  // A plan alone counts as made, before anyone has asked for the font.
  EXPECT_TRUE(font.IsMade());
  // Threads asking for it together all get the one font.
  std::vector<const QFont*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that is already full size, so no lock is
  // needed. The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &font.Font(); });
  for (auto& t : threads) t.join();
  for (const QFont* f : seen) EXPECT_EQ(f, seen[0]);
  EXPECT_EQ(font.Font(), MakeLogFont(spec));
  // A font attached takes the place of the plan, and a plan the place of an attached font.
  const QFont other = MakeLogFont(-12, 400, u"Open Sans");
  font = other;
  EXPECT_EQ(font.Font(), other);
  font.Plan(spec);
  EXPECT_EQ(font.Font(), MakeLogFont(spec));
  font.Release();
  EXPECT_FALSE(font.IsMade());
  // After a release Font() can still be called and gives a default QFont.
  EXPECT_EQ(font.Font(), QFont());
}

TEST_F(FontsTest, UiFontSpecsAreTheFontsCreateUiFontsMakes) {
  ASSERT_EQ(CreateUiFonts(), 1);
  const std::vector<LogFontSpec> specs = UiFontSpecs();
  // The order must match UiFontSpecs, since the loop pairs both lists by index.
  const CUiFont* made[] = {&g_fntTitle, &g_fntLight, &g_fntUi, &g_fntSmall};
  ASSERT_EQ(specs.size(), std::size(made));
  for (size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(made[i]->Font(), MakeLogFont(specs[i])) << i;
}
