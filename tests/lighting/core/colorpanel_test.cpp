// The colour panel (presets, typed numbers, bars) and the colour swatch in both modes.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstring>
#include <filesystem>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "lighting/colorpanel.h"
#include "platform/ui.h"
#include "tests/lighting/core/helpers.h"

namespace {

using lighttest::Mouse;
using lighttest::Notice;
using lighttest::Recorder;

// A recording parent window collects the notices that the colour controls post, and the tests
// compare them with what the controls show. Panel tests drive presets, wheel, fields and bars,
// which share one current colour, so a change through one of them must appear in the others.
// Swatch tests click a single button in its check and chooser modes and sample its painted pixels.
// Colours are COLORREF values with red in the low byte, while QColor takes red first. Take empties
// the recorder, so each comparison covers just the notices since the previous one.
class ColorPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&gVar, 0, sizeof gVar);
    g_szAppDir = std::filesystem::path(KBC_SOURCE_DIR) / "data";
    panel = new CClrPanelDlg(&parent);
    panel->setGeometry(0, 0, 530, 140);
    panel->m_clrBk = 0x141414;
    panel->InitUI();
    parent.Take();
  }
  void Type(int i, const QString& text) {
    // QLineEdit does not emit textEdited when its text is set by code, so the handler is called by
    // hand to stand for the user's typing.
    panel->Field(i)->setText(text);
    panel->OnFieldEdited(i);
  }
  Recorder parent;
  CClrPanelDlg* panel = nullptr;
};

TEST_F(ColorPanelTest, StartsWithItsColourAndPostsNothing) {
  EXPECT_EQ(panel->Field(0)->text(), QStringLiteral("4"));
  EXPECT_EQ(panel->Field(1)->text(), QStringLiteral("199"));
  EXPECT_EQ(panel->Field(2)->text(), QStringLiteral("255"));
  EXPECT_EQ(panel->Bar(2).GetPos(), 255);
  EXPECT_TRUE(parent.Take().empty());
}

TEST_F(ColorPanelTest, PresetClickPostsItsColour) {
  const QRect red = panel->m_rcPreset[0];
  Mouse(panel, QEvent::MouseButtonPress, red.center());
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_CLRPANEL_COLOR, 0x0000FF, 0}}));
  EXPECT_EQ(panel->Bar(0).GetPos(), 255);
  EXPECT_EQ(panel->Bar(1).GetPos(), 0);
  EXPECT_EQ(panel->Bar(2).GetPos(), 0);
  // Beside the presets and the wheel nothing is picked.
  Mouse(panel, QEvent::MouseButtonPress, {520, 130});
  EXPECT_TRUE(parent.Take().empty());
}

TEST_F(ColorPanelTest, WheelPicksThePixelShown) {
  ASSERT_TRUE(panel->InPickArea({69, 69}));
  Mouse(panel, QEvent::MouseButtonPress, {69, 69});
  const std::vector<Notice> got = parent.Take();
  ASSERT_EQ(got.size(), 1u);
  const QColor shown = panel->Render().pixelColor(69, 69);
  // The posted value is rebuilt from the rendered pixel with red in bits 0 to 7, green in 8 to 15
  // and blue in 16 to 23.
  EXPECT_EQ(got[0].wParam, plat::WPARAM(shown.red() | shown.green() << 8 | shown.blue() << 16));
  EXPECT_FALSE(panel->InPickArea({2, 2}));  // the corner outside the wheel's circle
}

TEST_F(ColorPanelTest, TypedNumbers) {
  Type(0, QStringLiteral("300"));
  EXPECT_EQ(panel->Field(0)->text(), QStringLiteral("255"));
  // The start colour is red 4, green 199, blue 255. Red 300 is cut to 255, and with green 199
  // (0xC7) the whole colour 0xFFC7FF is posted, not just the edited channel.
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_CLRPANEL_COLOR, 0xFFC7FF, 0}}));
  Type(1, QString());
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_CLRPANEL_COLOR, 0xFF00FF, 0}}));
  EXPECT_EQ(panel->Bar(1).GetPos(), 0);
  EXPECT_EQ(panel->Field(1)->text(), QString());  // fields are not rewritten while the user types
}

TEST_F(ColorPanelTest, BarReleasePostsTheBarsColour) {
  panel->NotifyColor(0x004000, kClrNotifyBars);  // red 0, green 64, blue 0
  parent.Take();
  panel->Bar(0).SetPos(128);
  // Moving the bar and delivering its message are separate steps here. Red 128 is 0x80 and green
  // stays 0x40, so the single notice carries 0x004080.
  panel->OnMessage(plat::WM_SLIDER_SETPOS, 128, kClrBarIds[0]);
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_CLRPANEL_COLOR, 0x004080, 0}}));
  EXPECT_EQ(panel->Field(0)->text(), QStringLiteral("128"));
}

class SwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    swatch = new CColorBtnDlg(&parent);
    swatch->setGeometry(0, 0, 35, 35);
    swatch->m_nIndex = 3;
  }
  // The dialog handler captures a test's local variables by reference, so it must not outlive that
  // test.
  void TearDown() override { plat::SetColorDialogHandler(nullptr); }
  void Click() {
    Mouse(swatch, QEvent::MouseButtonPress, {10, 10});
    Mouse(swatch, QEvent::MouseButtonRelease, {10, 10});
  }
  Recorder parent;
  CColorBtnDlg* swatch = nullptr;
};

TEST_F(SwatchTest, CheckModePostsTheStateToSet) {
  swatch->m_bChooser = 0;
  Click();
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_CLRBTN_CHECK, 1, 3}}));
  // A click posts the opposite of m_bChecked without changing it, so the new state has to be set
  // from outside before the second click can ask for 0.
  swatch->SetCheck(1);
  Click();
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_CLRBTN_CHECK, 0, 3}}));
  EXPECT_EQ(swatch->m_bChecked, 1);  // the page decides
}

TEST_F(SwatchTest, ChooserModeOpensTheColourDialog) {
  uint32_t offered = 0;
  bool ok = false;
  plat::SetColorDialogHandler([&](const plat::ColorDialogCall& c, uint32_t& clr) {
    offered = c.clrInitial;
    if (ok) clr = 0x123456;
    return ok;
  });
  swatch->SetColor(0x00FF00);
  Click();  // cancelled
  EXPECT_EQ(offered, 0x00FF00u);
  // Covers SetColor as well as the cancelled dialog: neither of them posts a notice.
  EXPECT_TRUE(parent.Take().empty());
  EXPECT_EQ(swatch->m_clrColor, 0x00FF00u);
  ok = true;
  Click();
  EXPECT_EQ(parent.Take(), (std::vector<Notice>{{plat::WM_CLRBTN_COLOR, 0x123456, 3}}));
  EXPECT_EQ(swatch->m_clrColor, 0x123456u);
}

TEST_F(SwatchTest, Painting) {
  swatch->m_clrColor = 0x0000FF;
  swatch->m_clrFrameOn = 0xFAFAFA;
  swatch->m_clrFrameOff = 0x646464;
  QImage img = swatch->Render();
  EXPECT_EQ(img.pixelColor(17, 17), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(1, 1), QColor(0x12, 0x12, 0x12));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(0x64, 0x64, 0x64));
  swatch->SetCheck(1);
  EXPECT_EQ(swatch->Render().pixelColor(0, 0), QColor(0xFA, 0xFA, 0xFA));
  swatch->m_bNone = 1;
  img = swatch->Render();
  // The line runs from the top right to the bottom left of the 35 pixel square, where x + y is 35.
  // Point (8, 8) lies on the other diagonal and keeps the background.
  EXPECT_EQ(img.pixelColor(17, 18), QColor(255, 0, 0));  // on the diagonal
  EXPECT_EQ(img.pixelColor(8, 8), QColor(0x12, 0x12, 0x12));
}

}  // namespace
