#pragma once
// Text drawn into a rectangle with the DT_* rules of the program's captions (word break, end ellipsis,
// prefixes). Qt Gui only: logic that paints (foundation's text fitting) uses it without widgets.
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

class QPainter;

namespace plat {

// ---- text in a rectangle ----

enum : unsigned {
  DT_TOP = 0x0,
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,  // with DT_SINGLELINE only
  DT_BOTTOM = 0x8,   // with DT_SINGLELINE only
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_EXPANDTABS = 0x40,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000,
};

struct TextLine {
  QString text;  // as drawn (prefixes resolved, tabs expanded, ellipsis applied)
  int x = 0;     // left edge
  int y = 0;     // top of the line cell
  int width = 0;
};
struct TextLayout {
  std::vector<TextLine> lines;
  int lineHeight = 0;
  int height = 0;  // what DrawText returns
  QRect bounds;    // the rectangle DT_CALCRECT gives back
};

// Where the text goes in rc under the format:
// - DT_SINGLELINE: one line; line breaks become spaces; DT_VCENTER / DT_BOTTOM place it vertically.
// - otherwise lines end at "\r\n", "\n" or "\r", and with DT_WORDBREAK also between words where the next word
//   would pass the right edge (a word is never split; spaces at a break are dropped). Lines run from the top.
// - DT_END_ELLIPSIS: a line wider than rc ends in "..." where it fits (nothing when not even that fits).
// - Without DT_NOPREFIX "&x" is drawn "x" and "&&" as "&". DT_EXPANDTABS expands tabs to 8 columns.
// A rectangle of zero or negative width lays out one word per line under DT_WORDBREAK.
TextLayout LayoutText(const QFontMetrics& fm, const QString& text, const QRect& rc, unsigned format);

// Draws the text with the painter's font and pen, clipped to rc unless DT_NOCLIP, and returns the text's height
// (for a single line placed with DT_VCENTER / DT_BOTTOM: from rc's top to the text's bottom). With DT_CALCRECT
// nothing is drawn and rc receives the text's rectangle.
int DrawText(QPainter& painter, const QString& text, QRect& rc, unsigned format);
int DrawText(QPainter& painter, const std::u16string& text, QRect& rc, unsigned format);

}  // namespace plat
