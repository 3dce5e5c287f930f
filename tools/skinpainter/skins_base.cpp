// Skins of the basic controls: check boxes, close buttons, radio marks, popup menu rows.
#include "painter.h"

namespace skin {
namespace {


void PaintCheckBox(QPainter& p, const Skin& s) {
  const QRectF r(0, 0, s.w, s.h);
  switch (s.state) {
    case State::Nr: ButtonFace(p, r, pal::panel, pal::line); break;
    case State::Ov: ButtonFace(p, r, pal::panelOver, pal::accentOver); break;
    case State::Dn:
    case State::Dis: {
      ButtonFace(p, r, pal::accent, pal::accent);
      // the tick, scaled to the box
      const double k = s.w / 24.0;
      QPainterPath tick;
      tick.moveTo(6.5 * k, 12.5 * k);
      tick.lineTo(10.5 * k, 16.5 * k);
      tick.lineTo(17.5 * k, 8.0 * k);
      p.setPen(IconPen(pal::text));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
      break;
    }
  }
}

void PaintCloseButton(QPainter& p, const Skin& s) {
  const QRectF r(0, 0, s.w, s.h);
  if (s.state != State::Nr) ButtonFace(p, r, pal::panelOver, pal::panelOver);
  Cross(p, r.size(), s.w / 3.0, s.state == State::Nr ? pal::text : pal::accentOver);
}

void PaintCloseIcon(QPainter& p, const Skin& s) {
  Cross(p, QSizeF(s.w, s.h), s.w * 0.45, s.state == State::Nr ? pal::text : pal::accentOver);
}

void PaintRadioCircle(QPainter& p, const Skin& s) {
  const QRectF ring = QRectF(0, 0, s.w, s.h).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(Qt::NoBrush);
  if (s.state == State::Nr) {
    p.setPen(QPen(pal::muted, 1.0));
    p.drawEllipse(ring);
    return;
  }
  p.setPen(QPen(pal::text, 1.0));
  p.drawEllipse(ring);
  p.setPen(Qt::NoPen);
  p.setBrush(pal::text);
  const QPointF c(s.w / 2.0, s.h / 2.0);
  p.drawEllipse(c, s.w * 0.22, s.h * 0.22);
}

void PaintMenuRow(QPainter& p, const Skin& s) {
  const bool over = s.state != State::Nr;
  p.fillRect(QRect(0, 0, s.w, s.h), over ? pal::panelOver : pal::panel);
  if (over) p.fillRect(QRect(0, 0, 2, s.h), pal::accent);
  if (s.variant == 1) {
    // the sub-menu chevron at the right edge
    const double x = s.w - 11.5, y = s.h / 2.0;
    QPainterPath chevron;
    chevron.moveTo(x - 2, y - 4);
    chevron.lineTo(x + 2, y);
    chevron.lineTo(x - 2, y + 4);
    p.setPen(IconPen(over ? pal::accentOver : pal::muted, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
  }
}

const Registrar reg({
    // check boxes: tap box, option checks, layer buttons, modifier checks
    {"check_nr.png", 24, 24, State::Nr, &PaintCheckBox},
    {"check_ov.png", 24, 24, State::Ov, &PaintCheckBox},
    {"check_dn.png", 24, 24, State::Dn, &PaintCheckBox},
    // close buttons of pages and boxes; the over image also serves as pressed
    {"exit_nr.png", 30, 30, State::Nr, &PaintCloseButton},
    {"exit_ov.png", 30, 30, State::Ov, &PaintCloseButton},
    {"icon18x18/exit_nr.png", 18, 18, State::Nr, &PaintCloseIcon},
    {"icon18x18/exit_ov.png", 18, 18, State::Ov, &PaintCloseIcon},
    // radio marks of the choice lists (x 18 of a 20-pixel row, text from x 30)
    {"circle_nr.png", 10, 10, State::Nr, &PaintRadioCircle},
    {"circle_dn.png", 10, 10, State::Dn, &PaintRadioCircle},
    // rows of the external popup menus (150 wide, 20 high)
    {"menu_nr.bmp", 150, 20, State::Nr, &PaintMenuRow},
    {"menu_ov.bmp", 150, 20, State::Ov, &PaintMenuRow},
    {"menusub_nr.bmp", 150, 20, State::Nr, &PaintMenuRow, 1},
    {"menusub_ov.bmp", 150, 20, State::Ov, &PaintMenuRow, 1},
});

}  // namespace
}  // namespace skin
