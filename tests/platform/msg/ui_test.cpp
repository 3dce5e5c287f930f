// Text layout in a rectangle, dialog seams and modal loops.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include "platform/ui.h"

using namespace plat;

namespace {

// Checks text layout and painting, file filter conversion, and the replaceable handlers behind
// file, colour and modal dialogs. Layout expectations are computed from metrics of the same test
// font instead of fixed pixel numbers, so they follow whatever font the system supplies. Painting
// is judged by looking for non-transparent pixels in an image. Dialog tests install a handler,
// call the public function and remove the handler again, because it stays in force after the call
// and refers to the test's local variables.
QFont TestFont() {
  QFont f(QStringLiteral("Open Sans"));
  f.setPixelSize(14);
  return f;
}

std::vector<QString> Texts(const TextLayout& l) {
  std::vector<QString> out;
  for (const TextLine& line : l.lines) out.push_back(line.text);
  return out;
}

// Any pixel that is not fully transparent counts, so the image must be cleared before painting.
// The area is cut to the image first, since QRect edges may lie outside it; an empty area has no
// ink.
bool HasInk(const QImage& img, const QRect& area) {
  for (int y = std::max(0, area.top()); y <= std::min(img.height() - 1, area.bottom()); ++y)
    for (int x = std::max(0, area.left()); x <= std::min(img.width() - 1, area.right()); ++x)
      if (qAlpha(img.pixel(x, y)) != 0) return true;
  return false;
}

}  // namespace

TEST(DrawTextLayout, LineBreakingCases) {
  const QFontMetrics fm(TestFont());
  // Wide enough for two words with a pixel to spare, so in the wrapping cases "gamma" has to move
  // to a second line.
  const int fitsTwo = fm.horizontalAdvance(QStringLiteral("alpha beta")) + 1;
  // Exactly one short word wide, so the long word overflows and must still come back whole.
  const int word = fm.horizontalAdvance(QStringLiteral("alpha"));
  struct Case {
    const char* name;
    QString text;
    int width;
    unsigned format;
    std::vector<QString> lines;
  } cases[] = {
      {"wraps between words", "alpha beta gamma", fitsTwo, DT_WORDBREAK, {"alpha beta", "gamma"}},
      {"spaces at a break are dropped", "alpha beta    gamma", fitsTwo, DT_WORDBREAK, {"alpha beta", "gamma"}},
      {"explicit breaks of every kind", "a\r\nb\nc\rd", 500, 0, {"a", "b", "c", "d"}},
      {"empty paragraph is an empty line", "a\n\nb", 500, DT_WORDBREAK, {"a", "", "b"}},
      {"single line ignores breaks", "a\r\nb\nc", 500, DT_SINGLELINE | DT_WORDBREAK, {"a b c"}},
      {"no word break keeps the line", "alpha beta gamma", fitsTwo, 0, {"alpha beta gamma"}},
      {"a long word is never split", "alphabetagammadelta x", word, DT_WORDBREAK, {"alphabetagammadelta", "x"}},
      {"zero width: one word per line", "alpha beta gamma", 0, DT_WORDBREAK, {"alpha", "beta", "gamma"}},
      {"negative width: one word per line", "alpha beta", -40, DT_WORDBREAK, {"alpha", "beta"}},
      {"zero width with ellipsis draws nothing", "alpha beta", 0, DT_WORDBREAK | DT_END_ELLIPSIS, {"", ""}},
      {"single line, zero width, ellipsis", "alpha", 0, DT_SINGLELINE | DT_END_ELLIPSIS, {""}},
      {"prefix resolved", "&File && more&", 500, DT_SINGLELINE, {"File & more"}},
      {"prefix kept with DT_NOPREFIX", "&File", 500, DT_SINGLELINE | DT_NOPREFIX, {"&File"}},
      {"tabs expanded to 8 columns", "ab\tc", 500, DT_SINGLELINE | DT_EXPANDTABS, {"ab      c"}},
      {"empty text is one empty line", "", 100, DT_WORDBREAK, {""}},
  };
  for (const Case& c : cases) {
    const TextLayout l = LayoutText(fm, c.text, QRect(10, 20, c.width, 100), c.format);
    EXPECT_EQ(Texts(l), c.lines) << c.name;
    // No case here moves the text down, so the height is just the line count times the font
    // height. Empty lines count too: "a\n\nb" is three lines high.
    EXPECT_EQ(l.height, int(c.lines.size()) * fm.height()) << c.name;
  }
}

TEST(DrawTextLayout, EndEllipsisFitsTheWidth) {
  const QFontMetrics fm(TestFont());
  const QString text = QStringLiteral("Configuration of the keyboard lighting");
  for (int width : {20, 60, 120, 200}) {
    // Without a word break in the text to apply, both formats must give one shortened line.
    for (unsigned format : {DT_SINGLELINE | DT_END_ELLIPSIS | DT_WORDBREAK, unsigned(DT_END_ELLIPSIS)}) {
      const TextLayout l = LayoutText(fm, text, QRect(0, 0, width, 30), format);
      ASSERT_EQ(l.lines.size(), 1u);
      const QString& s = l.lines[0].text;
      // Must hold before going on, as the checks below cut off the last three characters and index
      // the text by what remains.
      ASSERT_TRUE(s.endsWith(QStringLiteral("..."))) << width << " " << s.toStdString();
      EXPECT_LE(fm.horizontalAdvance(s), width);
      EXPECT_TRUE(text.startsWith(s.left(s.size() - 3))) << s.toStdString();
      // Adds back the first dropped character. For "Conf..." the size is 7, so text[4] is "i", and
      // "Confi..." has to be too wide; otherwise the text was cut more than needed.
      EXPECT_GT(fm.horizontalAdvance(s.left(s.size() - 3) + text[s.size() - 3] + QStringLiteral("...")), width)
          << "one more character would still have fitted: " << s.toStdString();
    }
  }
  // Text that fits is left alone.
  const TextLayout fits = LayoutText(fm, QStringLiteral("OK"), QRect(0, 0, 200, 30), DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(fits.lines[0].text, QStringLiteral("OK"));
  // Under word break only the word that does not fit on its own line is shortened.
  const int w = fm.horizontalAdvance(QStringLiteral("short")) + 2;
  const TextLayout wrap =
      LayoutText(fm, QStringLiteral("short extraordinarily"), QRect(0, 0, w, 90), DT_WORDBREAK | DT_END_ELLIPSIS);
  ASSERT_EQ(wrap.lines.size(), 2u);
  EXPECT_EQ(wrap.lines[0].text, QStringLiteral("short"));
  EXPECT_TRUE(wrap.lines[1].text.endsWith(QStringLiteral("...")));
}

TEST(DrawTextLayout, EllipsisNeverSplitsASurrogatePair) {
  const QFontMetrics fm(TestFont());
  // Each four-byte sequence becomes two UTF-16 units, so a cut by units could fall in the middle
  // of a character.
  const QString text = QString::fromUtf8("ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  // Small steps in width move the cut through the text. Each width is below the full text's, so
  // something always has to go.
  for (int width = 10; width < fm.horizontalAdvance(text); width += 3) {
    const QString s = LayoutText(fm, text, QRect(0, 0, width, 30), DT_SINGLELINE | DT_END_ELLIPSIS).lines[0].text;
    // With nothing left before the dots there is no unit to look at, and the index below would be
    // negative.
    if (s.size() <= 3) continue;
    // The last unit kept before the three dots. A high surrogate here would have lost its second
    // half.
    const QChar before = s[s.size() - 4];
    EXPECT_FALSE(before.isHighSurrogate()) << "width " << width;
  }
}

TEST(DrawTextLayout, PlacementRules) {
  const QFontMetrics fm(TestFont());
  const QString text = QStringLiteral("Apply");
  const int tw = fm.horizontalAdvance(text);
  const int lh = fm.height();
  const QRect rc(10, 20, 120, 34);
  // The height runs from the top of the rectangle to the bottom of the text, not just over the
  // text. With a line height of 20, centring in 34 gives an offset of 7, so y is 27 and the height
  // 27; aligned to the bottom, y is 34 and the height the full 34.
  struct Case {
    const char* name;
    unsigned format;
    int x, y, height;
  } cases[] = {
      {"top left", DT_SINGLELINE, 10, 20, lh},
      {"centred button caption", 0x8135, 10 + (120 - tw) / 2, 20 + (34 - lh) / 2, (34 - lh) / 2 + lh},
      {"left caption, vertically centred", 0x8134, 10, 20 + (34 - lh) / 2, (34 - lh) / 2 + lh},
      {"right, bottom", DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, 10 + 120 - tw, 20 + 34 - lh, 34},
      {"vertical centring needs a single line", DT_CENTER | DT_VCENTER | DT_WORDBREAK, 10 + (120 - tw) / 2, 20, lh},
  };
  for (const Case& c : cases) {
    const TextLayout l = LayoutText(fm, text, rc, c.format);
    ASSERT_EQ(l.lines.size(), 1u) << c.name;
    EXPECT_EQ(l.lines[0].x, c.x) << c.name;
    EXPECT_EQ(l.lines[0].y, c.y) << c.name;
    EXPECT_EQ(l.height, c.height) << c.name;
  }
}

TEST(DrawTextPaint, ClipsUnlessNoClipAndCalcRectDrawsNothing) {
  QImage img(300, 60, QImage::Format_ARGB32_Premultiplied);
  const QRect rc(10, 10, 40, 30);
  const QString text = QStringLiteral("WWWWWWWWWWWWWWWW");
  // Takes the rectangle by value and returns it, so a calculated size can be inspected while rc
  // stays the same for the next call. The painter ends with the lambda, before the image is read.
  auto paint = [&](unsigned format, QRect r) {
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setFont(TestFont());
    p.setPen(Qt::white);
    DrawText(p, text, r, format);
    return r;
  };
  // QRect::right() is the last column inside: 10 + 40 - 1 = 49. The outside area thus starts at 50
  // and is 250 wide.
  const QRect outside(rc.right() + 1, 0, img.width() - rc.right() - 1, img.height());

  paint(DT_SINGLELINE | DT_VCENTER, rc);
  EXPECT_TRUE(HasInk(img, rc));
  EXPECT_FALSE(HasInk(img, outside)) << "drawn past the rectangle";

  paint(DT_SINGLELINE | DT_VCENTER | DT_NOCLIP, rc);
  EXPECT_TRUE(HasInk(img, outside));

  const QRect calc = paint(DT_SINGLELINE | DT_CALCRECT, rc);
  EXPECT_FALSE(HasInk(img, img.rect()));
  // Measured for the image, as the painter does, so that both use the same resolution.
  const QFontMetrics fm(TestFont(), &img);
  EXPECT_EQ(calc, QRect(rc.left(), rc.top(), fm.horizontalAdvance(text), fm.height()));

  // Not even the dots may appear when the width is zero.
  paint(DT_SINGLELINE | DT_END_ELLIPSIS, QRect(10, 10, 0, 30));
  EXPECT_FALSE(HasInk(img, img.rect()));
}

TEST(DrawTextPaint, CalcRectOfWrappedText) {
  QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  p.setFont(TestFont());
  const QFontMetrics fm(TestFont(), &img);
  // Five pixels of slack, so the calculated width can be told apart from the width passed in.
  const int fitsTwo = fm.horizontalAdvance(QStringLiteral("alpha beta")) + 5;
  QRect rc(0, 0, fitsTwo, 10);
  const int h = DrawText(p, std::u16string(u"alpha beta gamma"), rc, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(h, 2 * fm.height());
  // The rectangle shrinks to its widest line and grows from 10 high to two lines.
  EXPECT_EQ(rc, QRect(0, 0, fm.horizontalAdvance(QStringLiteral("alpha beta")), 2 * fm.height()));
}

TEST(FileDialog, FiltersAndSuffixes) {
  struct Case {
    std::u16string filter;
    QStringList expected;
  } cases[] = {
      {u"zyf(*.zyf)|*.zyf|", {"zyf(*.zyf) (*.zyf)"}},
      {u"Image Files|*.png;*.jpg;*bmp;*gif||", {"Image Files (*.png *.jpg *bmp *gif)"}},
      {u"Files|*.*||", {"Files (*)"}},
      {u"a|*.a|b|*.b||c|*.c|", {"a (*.a)", "b (*.b)"}},
      {u"", {}},
      {u"dangling", {}},
  };
  // Labels and patterns alternate between bars. Semicolons become spaces and "*.*" becomes "*". An
  // empty label ends the list, so the "c" pair after the double bar is dropped, and a label
  // without a pattern gives no entry.
  for (const Case& c : cases)
    EXPECT_EQ(FileFilterToQt(c.filter), c.expected) << QString::fromStdU16String(c.filter).toStdString();
  EXPECT_EQ(DefaultSuffix(u".zyf"), QStringLiteral("zyf"));
  EXPECT_EQ(DefaultSuffix(u"png"), QStringLiteral("png"));
  EXPECT_EQ(DefaultSuffix(u""), QString());
}

TEST(DialogSeams, RecordWhatWouldBeShown) {
  FileDialogRequest seen;
  SetFileDialogHandler([&](const FileDialogRequest& r, std::u16string& path) {
    seen = r;
    // Plays a user who cancels when saving and picks a file when opening.
    if (r.bSave) return false;
    path = u"/tmp/a.zyf";
    return true;
  });
  std::u16string path = u"unchanged";
  FileDialogRequest save{true, u".zyf", u"Profile 1.zyf", u"zyf(*.zyf)|*.zyf|", true};
  EXPECT_FALSE(ShowFileDialog(nullptr, save, path));
  EXPECT_EQ(path, u"unchanged");
  EXPECT_TRUE(seen.bSave && seen.bOverwritePrompt);
  EXPECT_EQ(seen.strFileName, u"Profile 1.zyf");
  EXPECT_TRUE(ShowFileDialog(nullptr, FileDialogRequest{false, u".zyf", u"*.zyf", u"zyf(*.zyf)|*.zyf|"}, path));
  EXPECT_EQ(path, u"/tmp/a.zyf");
  // The handler holds references to locals of this test, so it must be gone before they are.
  SetFileDialogHandler(nullptr);

  std::uint32_t initialSeen = 0;
  SetColorDialogHandler([&](const ColorDialogCall& c, std::uint32_t& clr) {
    initialSeen = c.clrInitial;
    // Writes a colour even when it is about to report a cancel, which shows that the caller's
    // value changes on acceptance alone. The top byte is set to check that it is stripped:
    // 0xFF123456 has to arrive as 0x123456.
    clr = 0xFF123456;
    return c.clrInitial != 0x0000FF;  // "cancel" for red
  });
  std::uint32_t clr = 0x0000FF;
  EXPECT_FALSE(ChooseColor(nullptr, clr));
  EXPECT_EQ(clr, 0x0000FFu) << "a cancelled choice must not change the colour";
  clr = 0x00FF00;
  EXPECT_TRUE(ChooseColor(nullptr, clr));
  EXPECT_EQ(initialSeen, 0x00FF00u);
  EXPECT_EQ(clr, 0x123456u);
  SetColorDialogHandler(nullptr);
}

TEST(Modal, EndCodesAndSeam) {
  struct Case {
    const char* name;
    std::function<void(QDialog&)> end;
    int expected;
  } cases[] = {
      {"ended with IDOK", [](QDialog& d) { EndModal(&d, IDOK); }, IDOK},
      {"ended with IDCANCEL", [](QDialog& d) { EndModal(&d, IDCANCEL); }, IDCANCEL},
      {"rejected (Esc, frame)", [](QDialog& d) { d.reject(); }, IDCANCEL},
      {"own code", [](QDialog& d) { EndModal(&d, 6); }, 6},
  };
  for (const Case& c : cases) {
    QDialog dlg;
    // Queued on the dialog, so it fires once the modal loop is running; ending the dialog directly
    // here would come before there was a loop to end.
    QTimer::singleShot(0, &dlg, [&] { c.end(dlg); });
    EXPECT_EQ(RunModal(&dlg), c.expected) << c.name;
  }
  QDialog dlg;
  QDialog* handed = nullptr;
  // With a handler set, its return value is the result and the dialog is never shown, so no timer
  // is needed to close it.
  SetModalHandler([&](QDialog* d) {
    handed = d;
    return IDOK;
  });
  EXPECT_EQ(RunModal(&dlg), IDOK);
  EXPECT_EQ(handed, &dlg);
  EXPECT_FALSE(dlg.isVisible());
  SetModalHandler(nullptr);
  // A missing dialog gives -1, distinct from the codes expected above.
  EXPECT_EQ(RunModal(nullptr), -1);
}
