#include "tools/kbpainter/kbpaint.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "tools/skinpainter/painter.h"

namespace kbpaint {

namespace {

namespace pal = skin::pal;

QColor Toward(const QColor& c, const QColor& to, double by) {
  auto mix = [by](int a, int b) { return int(a + (b - a) * by + 0.5); };
  return QColor(mix(c.red(), to.red()), mix(c.green(), to.green()), mix(c.blue(), to.blue()), c.alpha());
}

const QColor kRim = Toward(pal::keyCap, pal::text, 0.12);     // the 1-pixel lighter rim of a cap
const QColor kCaseRim = pal::line;                           // outline of the case
const QColor kPlate = Toward(pal::window, QColor(0, 0, 0), 0.2);  // plate between the caps, a shade below the window

constexpr double kCaseRadius = 9.0;
constexpr double kCapRadius = 3.5;

QFont LegendFont(int px) {
  QFont f(QStringLiteral("Open Sans"));
  f.setPixelSize(px);
  f.setHintingPreference(QFont::PreferFullHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// The legend font for a width: 14 px for single characters, 12 px else; a legend that is too wide is first
// narrowed a little, then set smaller.
QFont FitFont(const QString& text, double room, bool twoLines) {
  const int start = twoLines ? 12 : (text.size() <= 1 ? 14 : 12);
  for (int px = start; px > 9; --px) {
    for (int stretch : {100, 94, 88, 82}) {
      QFont f = LegendFont(px);
      f.setStretch(stretch);
      if (QFontMetricsF(f).horizontalAdvance(text) <= room) return f;
    }
  }
  QFont f = LegendFont(9);
  f.setStretch(88);
  return f;
}

void DrawLegend(QPainter& p, const Key& k, const QRectF& face) {
  p.setPen(pal::text);
  const double room = face.width() - 2;
  if (k.shift.isEmpty()) {
    if (k.label.isEmpty()) return;
    p.setFont(FitFont(k.label, room, false));
    p.drawText(face, Qt::AlignCenter, k.label);
    return;
  }
  const QString& wider = k.shift.size() > k.label.size() ? k.shift : k.label;
  QFont f = FitFont(wider, room, true);
  p.setFont(f);
  const double lh = QFontMetricsF(f).height();
  const double mid = std::round(face.center().y());
  p.drawText(QRectF(face.left(), mid - lh, face.width(), lh), Qt::AlignHCenter | Qt::AlignBottom, k.shift);
  p.drawText(QRectF(face.left(), mid, face.width(), lh), Qt::AlignHCenter | Qt::AlignTop, k.label);
}

// Rectangle of whole pixels [x0, x1) x [y0, y1) as the path of a 1-pixel pen drawn on the pixel grid.
QRectF OnGrid(const QRect& r) { return QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5); }

void PaintCase(QPainter& p, const Layout& l) {
  p.setPen(QPen(kCaseRim, 1.0));
  p.setBrush(pal::panel);
  p.drawRoundedRect(OnGrid(QRect(0, 0, l.width, l.height)), kCaseRadius, kCaseRadius);
  // The plate: from half the margin in, so a band of the case shows round the keys.
  const int in = l.margin / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(kPlate);
  p.drawRoundedRect(QRectF(in, in, l.width - 2 * in, l.height - 2 * in), 5.0, 5.0);
}

void PaintCap(QPainter& p, const Key& k, Picture pic) {
  const QRect r = k.rect;
  if (pic == Picture::KeyImg) {
    // Clear the whole key rectangle: the ring round the cap stays transparent.
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, Qt::transparent);
    p.restore();
  }
  const QRect cap = r.adjusted(kRing, kRing, -kRing, -kRing);
  if (cap.width() < 4 || cap.height() < 4) return;
  p.setPen(QPen(kRim, 1.0));
  p.setBrush(pal::keyCap);
  p.drawRoundedRect(OnGrid(cap), kCapRadius, kCapRadius);

  QRectF face = QRectF(r).adjusted(kTopInset, kTopInset, -kTopInset, -kTopInset);
  if (pic == Picture::KbLed && face.width() > 2 && face.height() > 2) {
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(face, 2.0, 2.0);
    p.restore();
  }
  DrawLegend(p, k, QRectF(cap).adjusted(1, 1, -1, -1));
}

// A lit strip along one side of the case, with a soft glow round it.
void PaintStrip(QPainter& p, const QRectF& bar) {
  QLinearGradient g(bar.topLeft(), bar.bottomLeft());
  g.setColorAt(0.0, pal::highlight);
  g.setColorAt(0.5, pal::accentOver);
  g.setColorAt(1.0, pal::accent);
  p.setPen(Qt::NoPen);
  for (int i = 5; i >= 1; --i) {
    QLinearGradient halo = g;
    QColor a = pal::highlight, b = pal::accentOver, c = pal::accent;
    const int alpha = 24 * (6 - i);
    a.setAlpha(alpha), b.setAlpha(alpha), c.setAlpha(alpha);
    halo.setColorAt(0.0, a), halo.setColorAt(0.5, b), halo.setColorAt(1.0, c);
    p.setBrush(halo);
    p.drawRoundedRect(bar.adjusted(-i, -i, i, i), 2.0 + i, 2.0 + i);
  }
  p.setBrush(g);
  p.drawRoundedRect(bar, 2.0, 2.0);
  // A bright core down the middle.
  QColor core = Toward(pal::highlight, QColor(255, 255, 255), 0.5);
  core.setAlpha(170);
  p.setBrush(core);
  const double cx = std::round(bar.center().x());
  p.drawRect(QRectF(cx - 0.5, bar.top() + 3, 1.0, bar.height() - 6));
}

}  // namespace

const char* FileName(Picture p) {
  switch (p) {
    case Picture::KeyImg: return "keyimg.png";
    case Picture::KbLed: return "kbled.png";
    case Picture::SideLed: return "sideled.png";
  }
  return "";
}

std::vector<Picture> PicturesOf(const Layout& l) {
  std::vector<Picture> v{Picture::KeyImg, Picture::KbLed};
  if (l.sideLeds) v.push_back(Picture::SideLed);
  return v;
}

QImage Paint(const Layout& l, Picture pic) {
  QImage img(l.width, l.height, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  PaintCase(p, l);
  if (pic == Picture::SideLed && l.margin >= 8) {
    // The strips lie in the case band left and right of the plate; their glow stays inside the case.
    const double w = 4.0, x = std::max(2, l.margin / 2 - 4);
    const double top = l.margin + 4, bottom = l.height - l.margin - 4;
    QPainterPath inside;
    inside.addRoundedRect(QRectF(1, 1, l.width - 2, l.height - 2), kCaseRadius - 1, kCaseRadius - 1);
    p.save();
    p.setClipPath(inside);
    PaintStrip(p, QRectF(x, top, w, bottom - top));
    PaintStrip(p, QRectF(l.width - x - w, top, w, bottom - top));
    p.restore();
  }
  for (const Key& k : l.keys) PaintCap(p, k, pic);
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace kbpaint
