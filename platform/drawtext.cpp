#include "platform/drawtext.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace plat {

namespace {

const QString kEllipsis = QStringLiteral("...");

QString ResolvePrefixes(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'&') {
      if (i + 1 < s.size()) out += s[++i];  // "&&" gives '&'; a final '&' is dropped
    } else {
      out += s[i];
    }
  }
  return out;
}

QString ExpandTabs(const QString& line) {
  QString out;
  for (QChar c : line) {
    if (c == u'\t') {
      do out += u' ';
      while (out.size() % 8 != 0);
    } else {
      out += c;
    }
  }
  return out;
}

// The longest start of the line (whole characters) that fits with "..." after it.
QString Elide(const QFontMetrics& fm, const QString& line, int avail) {
  if (fm.horizontalAdvance(line) <= avail) return line;
  if (fm.horizontalAdvance(kEllipsis) > avail) return QString();
  QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, line);
  bf.toEnd();
  for (qsizetype pos = bf.toPreviousBoundary(); pos > 0; pos = bf.toPreviousBoundary()) {
    QString candidate = line.left(pos) + kEllipsis;
    if (fm.horizontalAdvance(candidate) <= avail) return candidate;
  }
  return kEllipsis;
}

// Greedy word wrap on spaces; a word is never split, so every line takes at least one word.
void WrapParagraph(const QFontMetrics& fm, const QString& para, int avail, std::vector<QString>& lines) {
  struct Token {
    QString pre;  // spaces before the word
    QString word;
  };
  std::vector<Token> tokens;
  const qsizetype n = para.size();
  qsizetype i = 0;
  while (i < n) {
    const qsizetype s = i;
    while (i < n && para[i] == u' ') ++i;
    const QString pre = para.mid(s, i - s);
    if (i >= n) {
      if (tokens.empty()) tokens.push_back({pre, QString()});
      break;  // spaces after the last word are not drawn
    }
    const qsizetype w = i;
    while (i < n && para[i] != u' ') ++i;
    tokens.push_back({pre, para.mid(w, i - w)});
  }
  if (tokens.empty()) {
    lines.push_back(QString());
    return;
  }
  QString line = tokens[0].pre + tokens[0].word;
  for (size_t k = 1; k < tokens.size(); ++k) {
    QString candidate = line + tokens[k].pre + tokens[k].word;
    if (fm.horizontalAdvance(candidate) <= avail) {
      line = std::move(candidate);
    } else {
      lines.push_back(line);
      line = tokens[k].word;
    }
  }
  lines.push_back(line);
}

}  // namespace

TextLayout LayoutText(const QFontMetrics& fm, const QString& text, const QRect& rc, unsigned format) {
  TextLayout layout;
  layout.lineHeight = fm.height();
  const bool single = format & DT_SINGLELINE;
  const int avail = rc.width();

  QString s = (format & DT_NOPREFIX) ? text : ResolvePrefixes(text);
  std::vector<QString> paragraphs;
  if (single) {
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    paragraphs.push_back(s);
  } else {
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    for (const QString& p : s.split(u'\n')) paragraphs.push_back(p);
  }

  std::vector<QString> lines;
  for (QString& p : paragraphs) {
    if (format & DT_EXPANDTABS) p = ExpandTabs(p);
    if (!single && (format & DT_WORDBREAK))
      WrapParagraph(fm, p, avail, lines);
    else
      lines.push_back(p);
  }

  const int lh = layout.lineHeight;
  int top = rc.top();
  if (single && (format & DT_VCENTER))
    top = rc.top() + (rc.height() - lh) / 2;
  else if (single && (format & DT_BOTTOM))
    top = rc.top() + rc.height() - lh;

  int maxWidth = 0;
  int y = top;
  for (QString& line : lines) {
    if (format & DT_END_ELLIPSIS) line = Elide(fm, line, avail);
    TextLine tl;
    tl.width = fm.horizontalAdvance(line);
    tl.text = std::move(line);
    tl.y = y;
    if (format & DT_CENTER)
      tl.x = rc.left() + (avail - tl.width) / 2;
    else if (format & DT_RIGHT)
      tl.x = rc.left() + avail - tl.width;
    else
      tl.x = rc.left();
    maxWidth = std::max(maxWidth, tl.width);
    layout.lines.push_back(std::move(tl));
    y += lh;
  }
  const int textHeight = int(layout.lines.size()) * lh;
  layout.height = (single && (format & (DT_VCENTER | DT_BOTTOM))) ? top - rc.top() + lh : textHeight;
  layout.bounds = QRect(rc.left(), rc.top(), maxWidth, textHeight);
  return layout;
}

int DrawText(QPainter& painter, const QString& text, QRect& rc, unsigned format) {
  const QFontMetrics fm(painter.font(), painter.device());
  const TextLayout layout = LayoutText(fm, text, rc, format);
  if (format & DT_CALCRECT) {
    rc = layout.bounds;
    return layout.height;
  }
  painter.save();
  if (!(format & DT_NOCLIP)) painter.setClipRect(rc, Qt::IntersectClip);
  for (const TextLine& line : layout.lines) {
    if (!line.text.isEmpty()) painter.drawText(QPoint(line.x, line.y + fm.ascent()), line.text);
  }
  painter.restore();
  return layout.height;
}

int DrawText(QPainter& painter, const std::u16string& text, QRect& rc, unsigned format) {
  return DrawText(painter, QString::fromStdU16String(text), rc, format);
}

}  // namespace plat
