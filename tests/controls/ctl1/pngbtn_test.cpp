// The skinned button: state images by mode and state, captions, rounded-fill mode, clicks, set-up functions
// and the outline builders.
#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"

namespace {

// The state images and the button share this size, so an unshifted image covers the whole button
// and any pixel of it can serve as a sample.
constexpr int kW = 60, kH = 24;
// The colours differ from one another, so one sampled pixel is enough to tell which state image
// was drawn.
const QColor kNr(200, 0, 0), kOv(0, 200, 0), kDn(0, 0, 200), kAlt(200, 200, 0);

// The format carries alpha, so a colour with alpha 0 gives a fully transparent image, which the
// background test needs.
QImage Solid(const QColor& c, int w = kW, int h = kH) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  return img;
}

// A window that records the commands its buttons send.
class Owner : public plat::MsgTarget {
 public:
  struct Cmd {
    plat::WPARAM wParam;
    plat::LPARAM lParam;
  };
  std::vector<Cmd> cmds;
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM l) override {
    // Only commands are kept. Other messages are answered with 0 and dropped, so the size of cmds
    // is exactly the number of commands received.
    if (msg == plat::WM_COMMAND) cmds.push_back({w, l});
    return 0;
  }
};

// sendEvent delivers synchronously, so the caller can check the button's state on the next line.
// As in Qt's own events, a release names its button but no longer lists it as held. A move carries
// no button at all, which makes it a hover; a drag has to be built by hand.
void Mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(at), QPointF(w.mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                type == QEvent::MouseMove ? Qt::MouseButtons() : held, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}

class PngBtnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_nr = Solid(kNr);
    m_ov = Solid(kOv);
    m_dn = Solid(kDn);
    InitPngBtn(m_btn, nullptr, &m_owner, &m_nr, &m_ov, &m_dn, 0, nullptr, QRect(0, 0, kW, kH));
  }
  // The owner is declared before the button, so the button is destroyed first. A Qt parent deletes
  // the children it still has, which must not happen to a button that is a plain member here.
  Owner m_owner;
  QImage m_nr, m_ov, m_dn;
  CPngBtn m_btn;
};

// Which state image shows, and in which caption colour, for every combination of the state inputs.
TEST_F(PngBtnTest, StateTableChoosesImageAndCaptionColour) {
  // The order must match the want array in the loop below, which is indexed by these values.
  enum Img { N, O, D, Dis, A };
  struct Case {
    int check, checked, pressed, hover, disabled, alt;
    Img img;
    char caption;  // 'n' normal, 'o' over, 'd' down
  };
  // In plain mode checked or pressed beats hover, hover beats disabled, and the alternative image
  // only takes the place of the normal one. In check mode pressed is ignored and disabled beats
  // checked: check 1, checked 1, disabled 1 gives Dis, while in plain mode checked with hover and
  // disabled still gives D.
  const Case cases[] = {
      // plain mode
      {0, 0, 0, 0, 0, 0, N, 'n'},   {0, 0, 0, 0, 0, 1, A, 'n'},   {0, 1, 0, 0, 0, 0, D, 'd'},
      {0, 1, 0, 1, 1, 0, D, 'd'},   {0, 0, 1, 0, 0, 0, D, 'd'},   {0, 0, 1, 1, 0, 0, D, 'd'},
      {0, 0, 0, 1, 0, 0, O, 'o'},   {0, 0, 0, 1, 1, 0, O, 'o'},   {0, 0, 0, 0, 1, 0, Dis, 'n'},
      // check mode: a press alone shows nothing new
      {1, 0, 0, 0, 0, 0, N, 'n'},   {1, 0, 1, 0, 0, 0, N, 'n'},   {1, 0, 0, 0, 0, 1, A, 'n'},
      {1, 1, 0, 0, 0, 0, D, 'd'},   {1, 1, 0, 0, 1, 0, Dis, 'n'}, {1, 1, 0, 1, 0, 0, D, 'd'},
      {1, 0, 0, 1, 0, 0, O, 'o'},   {1, 0, 0, 0, 1, 0, Dis, 'n'}, {1, 0, 1, 1, 0, 0, O, 'o'},
  };
  // Disabled is a cut of the normal bitmap; give it its own look to tell them apart.
  const QColor kDis(90, 90, 90);
  // The caption colours differ from each other and from all the image colours, so an exact match
  // in the right half can only be caption ink.
  m_btn.m_clrTextNormal = RGB(255, 255, 255);
  m_btn.m_clrTextOver = RGB(255, 0, 255);
  m_btn.m_clrTextDown = RGB(0, 255, 255);
  m_btn.m_pFont = nullptr;  // the own font below, whatever the UI fonts are
  // Large, heavy glyphs leave pixels that ink covers completely. Antialiased edges are blends that
  // match no caption colour exactly, so thin strokes could leave too little to count.
  m_btn.m_Font = MakeLogFont(-20, 900, u"Open Sans");
  m_btn.m_rcText = QRect(kW / 2, 0, kW / 2, kH);  // caption on the right half, image samples on the left
  m_btn.m_bTextRect = 1;
  m_btn.SetText(u"WW", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "check " << c.check << " checked " << c.checked << " pressed " << c.pressed
                                    << " hover " << c.hover << " disabled " << c.disabled << " alt " << c.alt);
    m_btn.m_pImgDisabled = std::make_unique<QImage>(Solid(kDis));
    m_btn.m_pImgAlt = std::make_unique<QImage>(Solid(kAlt));
    m_btn.m_bUseAltImg = c.alt;
    m_btn.m_bCheckMode = c.check;
    m_btn.SetCheck(c.checked);
    m_btn.m_bHover = c.hover;
    // Pressed and disabled are passed as arguments, while check, hover and the alternative image
    // are read from the button. A state can therefore be rendered without sending events or
    // disabling the widget.
    const QImage out = m_btn.RenderState(c.pressed, c.disabled);
    const QColor want[] = {kNr, kOv, kDn, kDis, kAlt};
    EXPECT_EQ(out.pixelColor(3, 3), want[c.img]);
    const COLORREF caption = c.caption == 'n' ? m_btn.m_clrTextNormal
                             : c.caption == 'o' ? m_btn.m_clrTextOver
                                                : m_btn.m_clrTextDown;
    // hits shows that the caption was drawn in the expected colour; others shows that no second
    // caption in another state's colour lies over or beside it.
    int hits = 0, others = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = kW / 2; x < kW; ++x) {
        const QColor px = out.pixelColor(x, y);
        if (px == ColorFromRef(caption)) ++hits;
        for (COLORREF o : {m_btn.m_clrTextNormal, m_btn.m_clrTextOver, m_btn.m_clrTextDown})
          if (o != caption && px == ColorFromRef(o)) ++others;
      }
    EXPECT_GT(hits, 5);
    EXPECT_EQ(others, 0);
  }
}

TEST_F(PngBtnTest, StateWithoutImageDrawsNoImageAndPressShiftMovesIt) {
  // Only the over image is dropped. The normal one is still there, so a fall-back to it would show
  // up as an opaque pixel.
  m_btn.m_pImgOver.reset();
  m_btn.m_bHover = 1;
  EXPECT_EQ(m_btn.RenderState(false, false).pixelColor(3, 3).alpha(), 0);  // no fall-back to normal

  m_btn.m_bHover = 0;
  // The render keeps its size while the image moves inside it. Column 59 and row 0 are left
  // uncovered, and (0, 1) shows what was at (1, 0).
  m_btn.m_bPressShift = 1;
  const QImage shifted = m_btn.RenderState(true, false);
  EXPECT_EQ(shifted.pixelColor(kW - 1, 5).alpha(), 0);  // moved one left...
  EXPECT_EQ(shifted.pixelColor(5, 0).alpha(), 0);       // ...and one down
  EXPECT_EQ(shifted.pixelColor(0, 1), kDn);
  m_btn.m_bPressShift = 0;
  EXPECT_EQ(m_btn.RenderState(true, false).pixelColor(kW - 1, 0), kDn);
}

TEST_F(PngBtnTest, BackgroundColourZeroMeansNoFill) {
  CPngBtn bare;  // no images: only the background can show
  bare.Create(&m_owner, QRect(0, 0, 20, 20));
  // Alpha is checked rather than colour, because an unfilled render has to be transparent, not
  // black.
  EXPECT_EQ(bare.RenderState(false, false).pixelColor(10, 10).alpha(), 0);
  bare.m_clrBk = RGB(1, 2, 3);
  EXPECT_EQ(bare.RenderState(false, false).pixelColor(10, 10), QColor(1, 2, 3));
}

TEST_F(PngBtnTest, IconOnlyInPlainModeAndBackgroundPieceUnderTheImage) {
  const QImage icon = Solid(QColor(9, 9, 9), 4, 4);
  // The button is given the address of the icon, not a copy, so the icon must stay alive for every
  // render that draws it.
  m_btn.m_pIcon = &icon;
  // The 4 by 4 icon covers 10 to 13 in both directions, so the sample at (11, 11) lies inside it.
  m_btn.m_ptIcon = QPoint(10, 10);
  EXPECT_EQ(m_btn.RenderState(false, false).pixelColor(11, 11), QColor(9, 9, 9));
  m_btn.m_bCheckMode = 1;
  EXPECT_EQ(m_btn.RenderState(false, false).pixelColor(11, 11), kNr);

  // a half-transparent state image shows the background piece through it
  QImage glass = Solid(QColor(0, 0, 0, 0));
  // The images have alpha 0 everywhere, so the colour read back can come only from the background
  // piece. Check mode is still on and keeps the icon out.
  m_btn.SetImages(QRect(0, 0, kW, kH), &glass, &glass, &glass);
  m_btn.m_pBkImage = std::make_unique<QImage>(Solid(QColor(7, 8, 9)));
  EXPECT_EQ(m_btn.RenderState(false, false).pixelColor(30, 5), QColor(7, 8, 9));
}

// Leftmost column holding caption ink.
int FirstInkColumn(const QImage& img, const QColor& ink) {
  // Columns are the outer loop, so the first match is the leftmost one. Only exact ink counts, so
  // a blended glyph edge is passed over and the result can lie slightly to the right of the true
  // edge; the callers allow 3 pixels for that.
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (img.pixelColor(x, y) == ink) return x;
  // No ink at all gives -1, which is too far from the expected columns to pass their checks.
  return -1;
}

TEST_F(PngBtnTest, CaptionCentredOrOffsetFromTheLeft) {
  // This button has no images, so white pixels can come only from the caption.
  CPngBtn b;
  b.Create(&m_owner, QRect(0, 0, 200, 30));
  b.m_clrTextNormal = RGB(255, 255, 255);
  b.m_Font = MakeLogFont(-16, 900, u"Open Sans");
  b.SetText(u"III", 0);
  const int centred = FirstInkColumn(b.RenderState(false, false), Qt::white);
  // The width is measured with the button's own font, so the expected column follows whichever
  // font the platform supplies. A caption 20 pixels wide, for example, would start at (200 - 20) /
  // 2 = 90.
  const int textW = QFontMetrics(b.m_Font).horizontalAdvance(QStringLiteral("III"));
  EXPECT_NEAR(centred, (200 - textW) / 2, 3);
  // A nonzero second argument is the distance of the caption from the left edge. Zero does not
  // mean column 0 but asks for centring, as above.
  b.SetText(u"III", 10);
  EXPECT_NEAR(FirstInkColumn(b.RenderState(false, false), Qt::white), 10, 3);
  // a caption too wide ends in an ellipsis instead of running past the edge
  b.SetText(u"IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII", 0);
  const QImage wide = b.RenderState(false, false);
  // Column 199 is the last one of the button; a caption cut off by the edge instead of shortened
  // would be likely to leave ink there.
  for (int y = 0; y < 30; ++y) EXPECT_NE(wide.pixelColor(199, y), Qt::white);
}

TEST_F(PngBtnTest, RoundedFillIgnoresImagesCheckedAndDisabled) {
  Owner owner;
  CPngBtn b;
  // The first colour is expected in the corners outside the rounded outline, the second as the
  // fill under hover or press.
  gVar.clrLstBoxBkg = RGB(20, 20, 20);
  gVar.clrLstBoxItem = RGB(201, 81, 0);
  InitPngTextBtn(b, u"", &owner, QRect(0, 0, 100, 34));
  // The images are set only to prove that this mode does not draw them: none of their colours
  // equals an expected fill.
  b.SetImages(QRect(0, 0, kW, kH), &m_nr, &m_ov, &m_dn);
  struct Case {
    int checked, pressed, hover, disabled;
    QColor fill;
  };
  const QColor normal(0x47, 0x45, 0x3F), accent(201, 81, 0);
  // Hover or press alone decides the fill. Checked and disabled change nothing, so the last row,
  // with checked, pressed and disabled all set, still gives the accent colour.
  const Case cases[] = {{0, 0, 0, 0, normal}, {1, 0, 0, 0, normal}, {0, 0, 0, 1, normal},
                        {0, 0, 1, 0, accent}, {0, 1, 0, 0, accent}, {1, 1, 0, 1, accent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.checked << c.pressed << c.hover << c.disabled);
    b.SetCheck(c.checked);
    b.m_bHover = c.hover;
    const QImage out = b.RenderState(c.pressed, c.disabled);
    // The centre is free of ink because the caption is empty.
    EXPECT_EQ(out.pixelColor(50, 17), c.fill);
    EXPECT_EQ(out.pixelColor(0, 0), QColor(20, 20, 20));  // the corner shows the background
  }
}

TEST_F(PngBtnTest, ClickReachesTheParentOnlyWhenReleasedOverTheButton) {
  m_btn.show();
  Mouse(m_btn, QEvent::MouseButtonPress, {5, 5});
  EXPECT_TRUE(m_btn.IsPressedLook());
  Mouse(m_btn, QEvent::MouseButtonRelease, {5, 5});
  ASSERT_EQ(m_owner.cmds.size(), 1u);
  // The command carries the control id, here 0, in the low word and the notification code in the
  // high word; lParam holds the button's handle.
  EXPECT_EQ(m_owner.cmds[0].wParam, plat::MAKEWPARAM(0, plat::BN_CLICKED));
  EXPECT_EQ(m_owner.cmds[0].lParam, plat::LPARAM(m_btn.GetSafeHwnd()));

  Mouse(m_btn, QEvent::MouseButtonPress, {5, 5});
  // This is a drag with the left button still held, which Mouse cannot send. At x = 80 the pointer
  // is past the 60 pixel wide button, so the pressed look goes although the button was not
  // released.
  QMouseEvent away(QEvent::MouseMove, QPointF(kW + 20, 5), QPointF(kW + 20, 5), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&m_btn, &away);
  EXPECT_FALSE(m_btn.IsPressedLook());
  Mouse(m_btn, QEvent::MouseButtonRelease, {kW + 20, 5});
  // The count is still 1 from the first click: a release outside cancels the press.
  EXPECT_EQ(m_owner.cmds.size(), 1u);

  Mouse(m_btn, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
  Mouse(m_btn, QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton);
  EXPECT_EQ(m_owner.cmds.size(), 1u);
}

TEST_F(PngBtnTest, HoverFromFirstMoveToLeave) {
  m_btn.show();
  EXPECT_EQ(m_btn.m_bHover, 0);
  Mouse(m_btn, QEvent::MouseMove, {3, 3});
  EXPECT_EQ(m_btn.m_bHover, 1);
  // There is no real pointer to leave the widget, so the event is sent by hand.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&m_btn, &leave);
  EXPECT_EQ(m_btn.m_bHover, 0);
}

TEST_F(PngBtnTest, ToggleOnPressOnlyInCheckModeWithToggle) {
  struct Case {
    int check, toggle, afterOneClick;
  };
  // Only check mode and toggle together change the state; either flag alone leaves it at 0.
  const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "check " << c.check << " toggle " << c.toggle);
    // All rows use the same button and owner, so the check state and the recorded commands are
    // reset before each one.
    m_btn.SetCheck(0);
    m_btn.m_bCheckMode = c.check;
    m_btn.m_bToggleOnClick = c.toggle;
    m_owner.cmds.clear();
    Mouse(m_btn, QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(m_btn.GetCheck(), c.afterOneClick);  // already on the press
    Mouse(m_btn, QEvent::MouseButtonRelease, {5, 5});
    // The click is reported in every row, whether or not it toggled anything.
    EXPECT_EQ(m_owner.cmds.size(), 1u);
    // a double click is two presses: it toggles twice and clicks twice
    Mouse(m_btn, QEvent::MouseButtonPress, {5, 5});
    Mouse(m_btn, QEvent::MouseButtonRelease, {5, 5});
    // Qt sends the second press of a double click as this event type in place of a normal press,
    // so a button that handled only MouseButtonPress would lose it.
    Mouse(m_btn, QEvent::MouseButtonDblClick, {5, 5});
    Mouse(m_btn, QEvent::MouseButtonRelease, {5, 5});
    // In the last row the state goes 1 after the single click, then 0 and 1 through the double
    // click. The commands add up to 1 + 2 = 3.
    EXPECT_EQ(m_btn.GetCheck(), c.afterOneClick);
    EXPECT_EQ(m_owner.cmds.size(), 3u);
  }
}

TEST(PngBtnImages, CropOutsideOrEmptyIsNull) {
  const QImage img = Solid(kNr, 10, 10);
  // The rectangle covers 2 to 9 and just fits the 10 pixel image. Moved by one it reaches 10, and
  // the result is null rather than a clipped piece.
  EXPECT_NE(CPngBtn::CropImage(QRect(2, 2, 8, 8), &img), nullptr);
  EXPECT_EQ(CPngBtn::CropImage(QRect(3, 3, 8, 8), &img), nullptr);
  EXPECT_EQ(CPngBtn::CropImage(QRect(0, 0, 0, 5), &img), nullptr);
  EXPECT_EQ(CPngBtn::CropImage(QRect(0, 0, 5, 5), nullptr), nullptr);

  // SetImages cuts every state from its own bitmap; a bitmap too small leaves that state null
  CPngBtn b;
  const QImage small = Solid(kOv, 4, 4);
  // The area covers 2 to 7, which fits the 10 pixel bitmap but not the 4 pixel one. The disabled
  // image is cut from the normal bitmap, so it exists although no bitmap is passed for it.
  b.SetImages(QRect(2, 2, 6, 6), &img, &small, nullptr);
  ASSERT_NE(b.m_pImgNormal, nullptr);
  EXPECT_EQ(b.m_pImgNormal->size(), QSize(6, 6));
  ASSERT_NE(b.m_pImgDisabled, nullptr);
  EXPECT_EQ(b.m_pImgOver, nullptr);
  EXPECT_EQ(b.m_pImgDown, nullptr);
}

// Skin files in a program folder of the test's own.
class PngBtnSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // The program folder is global, so the old value is kept here and put back in TearDown;
    // otherwise later tests would look for skins in a deleted folder.
    m_saved = g_szAppDir;
    g_szAppDir = m_dir.path().toStdString();
    QDir().mkpath(m_dir.path() + "/skins/sub");
    Solid(kNr, 30, 20).save(m_dir.path() + "/skins/b_nr.png");
    Solid(kOv, 30, 20).save(m_dir.path() + "/skins/b_ov.png");
    Solid(kDn, 30, 20).save(m_dir.path() + "/skins/sub/b_dn.png");
    // This creates an empty file: it exists but cannot be decoded, which is a different case from
    // a missing one.
    QFile(m_dir.path() + "/skins/broken.png").open(QIODevice::WriteOnly);
    gVar.clrBtnTxtNr = RGB(1, 1, 1);
    gVar.clrBtnTxtOv = RGB(2, 2, 2);
    gVar.clrBtnTxtDn = RGB(3, 3, 3);
    gVar.nUIDebug = 1;
    gVar.bBtnTips = 0;
  }
  void TearDown() override {
    g_szAppDir = m_saved;
    gVar.nUIDebug = 0;
    gVar.bBtnTips = 0;
  }
  // Each test gets a new fixture and so a new folder. Skins cached by one test are not found by
  // the next, because the folder is part of what identifies a file.
  QTemporaryDir m_dir;
  std::filesystem::path m_saved;
  Owner m_owner;
};

TEST_F(PngBtnSetup, EachSkinFileIsDecodedOnceUntilTheCacheIsCleared) {
  const QImage first = LoadSkinImage(u"b_nr.png");
  // pixel() reports alpha 255 for formats without alpha, so the comparison holds even though the
  // skin may be stored in another format than Solid's.
  ASSERT_EQ(first.pixel(0, 0), Solid(kNr, 1, 1).pixel(0, 0));
  // The file changes on disk: the decoded image stays, sharing its pixels with the first load.
  Solid(kOv, 30, 20).save(m_dir.path() + "/skins/b_nr.png");
  const QImage again = LoadSkinImage(u"b_nr.png");
  // constBits must be used here: bits() would detach a shared image, and the addresses would then
  // differ even if the cache worked.
  EXPECT_EQ(again.constBits(), first.constBits());
  // A file that is missing stays missing until the cache is cleared.
  EXPECT_TRUE(LoadSkinImage(u"later.png").isNull());
  Solid(kDn, 30, 20).save(m_dir.path() + "/skins/later.png");
  EXPECT_TRUE(LoadSkinImage(u"later.png").isNull());
  ClearSkinCache();
  EXPECT_EQ(LoadSkinImage(u"b_nr.png").pixel(0, 0), Solid(kOv, 1, 1).pixel(0, 0));
  EXPECT_FALSE(LoadSkinImage(u"later.png").isNull());
  // An opaque skin is kept without its alpha channel; one with transparent pixels keeps it.
  QImage half = Solid(kNr, 4, 4).convertToFormat(QImage::Format_ARGB32);
  // One pixel that is not opaque is enough to make the alpha channel worth keeping.
  half.setPixel(1, 1, qRgba(1, 2, 3, 128));
  half.save(m_dir.path() + "/skins/half.png");
  const QImage opaque = LoadSkinImage(u"b_ov.png");
  EXPECT_FALSE(opaque.hasAlphaChannel());
  EXPECT_EQ(opaque.pixel(3, 3), Solid(kOv, 1, 1).pixel(0, 0));
  const QImage translucent = LoadSkinImage(u"half.png");
  EXPECT_TRUE(translucent.hasAlphaChannel());
  EXPECT_EQ(qAlpha(translucent.pixel(1, 1)), 128);
  // Another program folder is another file.
  g_szAppDir = m_saved;
  // The real folder may or may not have such a skin, so both outcomes are accepted. The image in
  // first still holds its pixels, so their address cannot have been reused for a new picture.
  EXPECT_TRUE(LoadSkinImage(u"b_nr.png").isNull() || LoadSkinImage(u"b_nr.png").constBits() != first.constBits());
}

TEST_F(PngBtnSetup, SkinsDecodedAheadAreDecodedOnceAndFoundByTheirFirstLoad) {
  std::vector<std::string> decoded;  // written on the decoding thread, read after the wait
  const SkinDecodeFn previous =
      SetSkinDecodeHook([&](const std::filesystem::path& p) { decoded.push_back(p.filename().string()); });
  // The empty name is skipped, the missing file is still tried, and the backslash is taken as a
  // folder separator, so three names reach the hook, in the order given.
  PrefetchSkins({u"b_nr.png", u"missing.png", u"", u"sub\\b_dn.png"});
  // The vector has no lock, so it may be read only once the decoding thread is done.
  WaitSkinPrefetch();
  EXPECT_EQ(decoded, (std::vector<std::string>{"b_nr.png", "missing.png", "b_dn.png"}));
  // The file changes on disk: the first load finds the picture decoded ahead and decodes nothing.
  Solid(kOv, 30, 20).save(m_dir.path() + "/skins/b_nr.png");
  EXPECT_EQ(LoadSkinImage(u"b_nr.png").pixel(0, 0), Solid(kNr, 1, 1).pixel(0, 0));
  EXPECT_TRUE(LoadSkinImage(u"missing.png").isNull());
  // The name was prefetched with a backslash and is loaded with a slash; both must lead to the
  // same cache entry.
  EXPECT_EQ(LoadSkinImage(u"sub/b_dn.png").pixel(0, 0), Solid(kDn, 1, 1).pixel(0, 0));
  // The count has not moved, so the failed attempt on the missing file was remembered as well.
  EXPECT_EQ(decoded.size(), 3u);
  // A clear waits for the prefetch under way and forgets what it decoded.
  PrefetchSkins({u"b_ov.png"});
  ClearSkinCache();
  // The fourth decode is already recorded when the clear returns, which shows that it waited. The
  // load below then has to decode the same file again, making five.
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_FALSE(LoadSkinImage(u"b_ov.png").isNull());
  EXPECT_EQ(decoded.size(), 5u);
  // The hook refers to the local vector, so it must be replaced before that vector goes out of
  // scope.
  SetSkinDecodeHook(previous);
}

TEST_F(PngBtnSetup, PaletteSkinsAreDrawnFromThirtyTwoBitPixels) {
  // The painter writes opaque skins of few colours with a palette; they are kept as 32-bit pixels.
  QImage pal(6, 4, QImage::Format_Indexed8);
  pal.setColorTable({qRgb(18, 18, 21), qRgb(201, 81, 0)});
  // For an indexed image the argument is a palette index, not a colour, so every pixel gets entry
  // 0; the next line sets just the last pixel to entry 1.
  pal.fill(0);
  pal.setPixel(5, 3, 1);
  ASSERT_TRUE(pal.save(m_dir.path() + "/skins/pal.png"));
  const QImage img = LoadSkinImage(u"pal.png");
  EXPECT_EQ(img.format(), QImage::Format_RGB32);
  EXPECT_EQ(img.pixel(0, 0), qRgb(18, 18, 21));
  EXPECT_EQ(img.pixel(5, 3), qRgb(201, 81, 0));
}

TEST(PngBtnImages, AreasShareThePixelsOfTheirSource) {
  QImage src(20, 10, QImage::Format_RGB32);
  src.fill(qRgb(1, 2, 3));
  src.setPixel(7, 4, qRgb(9, 8, 7));
  auto src_ptr = std::make_unique<QImage>(src);
  // This drops the local reference to the pixels. If it stayed, it would keep them alive after
  // src_ptr is reset and hide an area that does not hold them itself.
  src = QImage();
  const QImage area = ImageArea(*src_ptr, QRect(5, 3, 10, 5));
  ASSERT_EQ(area.size(), QSize(10, 5));
  // The marked pixel at (7, 4) lies at (7 - 5, 4 - 3) = (2, 1) inside the area.
  EXPECT_EQ(area.pixel(2, 1), qRgb(9, 8, 7));
  // The area starts in row 3, five pixels of 4 bytes in. An equal address proves that nothing was
  // copied.
  EXPECT_EQ(area.constBits(), src_ptr->constScanLine(3) + 5 * 4);
  EXPECT_EQ(ImageArea(*src_ptr, src_ptr->rect()).constBits(), src_ptr->constBits());
  // The area outlives its source, and painting on either leaves the other as it was.
  QImage painted = ImageArea(*src_ptr, QRect(5, 3, 4, 4));
  src_ptr.reset();
  EXPECT_EQ(area.pixel(2, 1), qRgb(9, 8, 7));
  // The painted area has the same top left corner as area, so painting straight into shared pixels
  // would turn area's (0, 0) red.
  painted.fill(qRgb(255, 0, 0));
  EXPECT_EQ(area.pixel(0, 0), qRgb(1, 2, 3));
  // Outside or empty: null.
  EXPECT_TRUE(ImageArea(area, QRect(5, 0, 6, 5)).isNull());
  EXPECT_TRUE(ImageArea(area, QRect(0, 0, 0, 5)).isNull());
  EXPECT_TRUE(ImageArea(QImage(), QRect(0, 0, 1, 1)).isNull());
}

TEST_F(PngBtnSetup, CreatePngBtnResults) {
  struct Case {
    const char16_t *nr, *ov, *dn;
    int result;
    bool created;
  };
  // The result and the creation of the button are separate. A null name gives 0, but a skin that
  // is missing or cannot be decoded gives 1 with no button made, so callers have to ask IsCreated.
  const Case cases[] = {
      {u"b_nr.png", u"b_ov.png", u"sub\\b_dn.png", 1, true},
      {u"b_nr.png", u"b_ov.png", u"sub/b_dn.png", 1, true},
      {nullptr, u"b_ov.png", u"sub/b_dn.png", 0, false},
      {u"b_nr.png", u"b_ov.png", nullptr, 0, false},
      {u"b_nr.png", u"missing.png", u"sub/b_dn.png", 1, false},
      {u"broken.png", u"b_ov.png", u"sub/b_dn.png", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.nr ? "nr" : "null") << c.result);
    CPngBtn b;
    EXPECT_EQ(CreatePngBtn(b, c.nr, &m_owner, nullptr, nullptr, c.ov, c.dn, 1, 1, u"cap", QRect(40, 50, 999, 999)),
              c.result);
    EXPECT_EQ(b.IsCreated(), c.created);
    if (!c.created) continue;
    // Only the position comes from the rectangle passed in; the 999 by 999 size is ignored in
    // favour of the 30 by 20 skin.
    EXPECT_EQ(b.geometry(), QRect(40, 50, 30, 20));
    EXPECT_EQ(b.parentWidget(), &m_owner);
    EXPECT_EQ(b.m_bCheckMode, 1);
    // The tip is set although bBtnTips is 0 here; the icon button, tested further down, does
    // follow that setting.
    EXPECT_EQ(b.toolTip(), QStringLiteral("cap"));
    EXPECT_EQ(b.m_clrTextOver, RGB(2, 2, 2));
    EXPECT_EQ(b.m_bDebugFrame, 1);
    EXPECT_EQ(b.GetDlgCtrlID(), 0);
    ASSERT_NE(b.m_pImgDown, nullptr);
    EXPECT_EQ(b.m_pImgDown->pixelColor(0, 0), kDn);
  }
}

TEST_F(PngBtnSetup, CreatePngBtnCutsTheBackgroundPieceAtTheOffset) {
  QImage page = Solid(Qt::black, 100, 100);
  page.setPixelColor(10, 20, QColor(5, 6, 7));
  CPngBtn b;
  // The offset is separate from the button's position, which is (1, 1) below. The piece starts at
  // the marked pixel of the page, so that pixel must turn up at (0, 0).
  const QPoint at(10, 20);
  CreatePngBtn(b, u"b_nr.png", &m_owner, &page, &at, u"b_ov.png", u"sub/b_dn.png", 0, 0, nullptr, QRect(1, 1, 1, 1));
  ASSERT_NE(b.m_pBkImage, nullptr);
  EXPECT_EQ(b.m_pBkImage->size(), QSize(30, 20));
  EXPECT_EQ(b.m_pBkImage->pixelColor(0, 0), QColor(5, 6, 7));
  EXPECT_TRUE(b.toolTip().isEmpty());
}

TEST_F(PngBtnSetup, CreatePngBtnExCutsAtTheSourceRectangle) {
  CPngBtn b;
  // A missing skin gives 0 here, unlike CreatePngBtn, which returns 1 for the same failure. The
  // button stays uncreated and is used again for the second call.
  EXPECT_EQ(CreatePngBtnEx(b, &m_owner, nullptr, u"b_nr.png", u"missing.png", u"sub/b_dn.png", 1, 1, 0, nullptr,
                           nullptr, QRect(0, 0, 1, 1)),
            0);
  EXPECT_FALSE(b.IsCreated());
  const QRect src(5, 5, 10, 8);
  EXPECT_EQ(CreatePngBtnEx(b, &m_owner, nullptr, u"b_nr.png", u"b_ov.png", u"sub/b_dn.png", 0, 1, 1, u"t", &src,
                           QRect(70, 80, 1, 1)),
            1);
  // The size is that of the source rectangle, neither the 30 by 20 of the skins nor the 1 by 1
  // passed in.
  EXPECT_EQ(b.geometry(), QRect(70, 80, 10, 8));
  EXPECT_EQ(b.m_pImgNormal->size(), QSize(10, 8));
  EXPECT_EQ(b.m_bCheckMode, 0);
  EXPECT_EQ(b.m_bPressShift, 1);
  EXPECT_EQ(b.GetText(), u"t");
}

TEST_F(PngBtnSetup, IconButtonTipFollowsTheSettingAndKeepsThePageBackground) {
  QImage page = Solid(Qt::black, 200, 200);
  // The marked pixel lies under the button's top left corner, which the rounded outline leaves
  // uncovered, so the render must show it at (0, 0).
  page.setPixelColor(100, 120, QColor(4, 5, 6));
  for (int tips : {0, 1}) {
    gVar.bBtnTips = tips;
    // The button is made anew for each setting, since the tip is checked straight after set-up.
    CPngBtn b;
    EXPECT_EQ(InitPngIconBtn(b, u"tip", &m_owner, &page, QRect(100, 120, 40, 30), QRect(100, 120, 40, 30)), 1);
    EXPECT_EQ(b.toolTip().isEmpty(), tips == 0);
    EXPECT_EQ(b.m_bFillPath, 1);
    EXPECT_EQ(b.RenderState(false, false).pixelColor(0, 0), QColor(4, 5, 6));
  }
}

TEST(OutlineBuilders, RoundRectAndCapsules) {
  QPainterPath rr;
  AddRoundRectPath(99, 33, rr);
  EXPECT_EQ(rr.boundingRect(), QRectF(0, 0, 99, 33));
  struct Probe {
    QPointF pt;
    bool inside;
  };
  for (const Probe& p : {Probe{{49, 16}, true}, Probe{{0.5, 0.5}, false}, Probe{{98.5, 32.5}, false},
                         Probe{{6, 0.5}, true}, Probe{{0.5, 16}, true}, Probe{{1, 32}, false}})
    EXPECT_EQ(rr.contains(p.pt), p.inside) << p.pt.x() << "," << p.pt.y();

  QPainterPath h;
  // The caps have radius 5, the left one centred at (10, 12). The point (5.5, 7.5) is about 6.4
  // away and so outside, while (6, 12) is 4 away and inside.
  AddCapsulePath(h, 10, 5, 7, 100, 10, true);
  EXPECT_EQ(h.boundingRect(), QRectF(5, 7, 100, 10));
  for (const Probe& p : {Probe{{55, 12}, true}, Probe{{5.5, 7.5}, false}, Probe{{6, 12}, true},
                         Probe{{104.5, 16.5}, false}, Probe{{104, 12}, true}})
    EXPECT_EQ(h.contains(p.pt), p.inside) << p.pt.x() << "," << p.pt.y();

  QPainterPath v;
  // With false the caps sit at the top and bottom, with radius 4. From the upper centre (4, 4),
  // the point (0.5, 0.5) is about 4.9 away and outside, and (4, 1) is 3 away and inside.
  AddCapsulePath(v, 8, 0, 0, 8, 60, false);
  EXPECT_EQ(v.boundingRect(), QRectF(0, 0, 8, 60));
  for (const Probe& p : {Probe{{4, 30}, true}, Probe{{0.5, 0.5}, false}, Probe{{4, 1}, true},
                         Probe{{7.5, 59.5}, false}, Probe{{4, 59}, true}})
    EXPECT_EQ(v.contains(p.pt), p.inside) << p.pt.x() << "," << p.pt.y();

  // each call is a figure of its own
  QPainterPath two;
  AddCapsulePath(two, 10, 0, 0, 40, 10, true);
  AddCapsulePath(two, 10, 0, 50, 40, 10, true);
  // The capsules cover y 0 to 10 and 50 to 60. The point lies in the gap, which could count as
  // inside if the second outline were joined on to the first.
  EXPECT_FALSE(two.contains(QPointF(20, 30)));
}

}  // namespace
