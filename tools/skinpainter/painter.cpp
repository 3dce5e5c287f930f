#include "painter.h"

namespace skin {

std::vector<Skin>& Registry() {
  static std::vector<Skin> skins;
  return skins;
}

Registrar::Registrar(std::vector<Skin> skins) {
  for (Skin& s : skins) Registry().push_back(std::move(s));
}

QColor Lighter(const QColor& c, double by) {
  auto up = [by](int v) { return int(v + (255 - v) * by + 0.5); };
  return QColor(up(c.red()), up(c.green()), up(c.blue()), c.alpha());
}

void ButtonFace(QPainter& p, const QRectF& r, const QColor& fill, const QColor& outline) {
  const QRectF face = r.adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(face.topLeft(), face.bottomLeft());
  g.setColorAt(0, Lighter(fill, kLift));
  g.setColorAt(1, fill);
  p.setPen(QPen(outline, 1.0));
  p.setBrush(g);
  p.drawRoundedRect(face, kCorner, kCorner);
}

QPen IconPen(const QColor& c, double width) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void BinIcon(QPainter& p) {
  p.drawLine(QPointF(2, 4), QPointF(16, 4));
  p.drawLine(QPointF(7, 1.5), QPointF(11, 1.5));
  p.drawRoundedRect(QRectF(4, 6, 10, 10.5), 1.5, 1.5);
  p.drawLine(QPointF(7.5, 9), QPointF(7.5, 14));
  p.drawLine(QPointF(10.5, 9), QPointF(10.5, 14));
}

void Cross(QPainter& p, const QSizeF& img, double size, const QColor& c) {
  const QPointF m(img.width() / 2.0, img.height() / 2.0);
  const double d = size / 2.0;
  p.setPen(IconPen(c));
  p.drawLine(QPointF(m.x() - d, m.y() - d), QPointF(m.x() + d, m.y() + d));
  p.drawLine(QPointF(m.x() - d, m.y() + d), QPointF(m.x() + d, m.y() - d));
}


}  // namespace skin
