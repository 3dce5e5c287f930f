// Skins of the macro page: the delete, up and down buttons of the event list and the event icons.
#include "painter.h"

namespace skin {
namespace {

enum Icon { kDelete = 1, kUp, kDown, kKeyUp, kKeyDown, kDelay };

// A 34 x 34 tool button: flat on the panel, one step lighter with an accent outline when hovered.
void PaintToolButton(QPainter& p, const Skin& s) {
  const QRectF r(0.5, 0.5, s.w - 1.0, s.h - 1.0);
  const bool over = s.state != State::Nr;
  ButtonFace(p, r, over ? pal::panelOver : pal::panel, over ? pal::accentOver : pal::line);
  const QColor c = s.variant == kDelete ? pal::danger : (over ? pal::accentOver : pal::text);
  p.save();
  p.translate((s.w - 18) / 2.0, (s.h - 18) / 2.0);
  p.setPen(IconPen(c));
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case kDelete:  // a bin
      p.drawLine(QPointF(2, 4), QPointF(16, 4));
      p.drawLine(QPointF(7, 1.5), QPointF(11, 1.5));
      p.drawRoundedRect(QRectF(4, 6, 10, 10.5), 1.5, 1.5);
      p.drawLine(QPointF(7.5, 9), QPointF(7.5, 14));
      p.drawLine(QPointF(10.5, 9), QPointF(10.5, 14));
      break;
    case kUp:
    case kDown: {
      QPainterPath a;
      const double tip = s.variant == kUp ? 3 : 15, base = s.variant == kUp ? 9 : 9;
      a.moveTo(3, base);
      a.lineTo(9, tip);
      a.lineTo(15, base);
      a.moveTo(9, tip);
      a.lineTo(9, s.variant == kUp ? 16 : 2);
      p.drawPath(a);
      break;
    }
    default: break;
  }
  p.restore();
}

// 18 x 18 event icons of the event list, on transparent ground.
void PaintEventIcon(QPainter& p, const Skin& s) {
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case kKeyDown:
    case kKeyUp: {
      const QColor c = s.variant == kKeyDown ? pal::accentOver : pal::muted;
      p.setPen(IconPen(c, 1.5));
      p.drawRoundedRect(QRectF(1.5, 5.5, 11, 11), 2, 2);
      QPainterPath a;  // the arrow of the direction, at the right
      const double from = s.variant == kKeyDown ? 1.5 : 11.5, to = s.variant == kKeyDown ? 11.5 : 1.5;
      a.moveTo(15.5, from);
      a.lineTo(15.5, to);
      a.moveTo(13, to + (s.variant == kKeyDown ? -3 : 3));
      a.lineTo(15.5, to);
      a.lineTo(18, to + (s.variant == kKeyDown ? -3 : 3));
      p.drawPath(a);
      break;
    }
    case kDelay:  // a clock
      p.setPen(IconPen(pal::text, 1.5));
      p.drawEllipse(QRectF(2, 2, 14, 14));
      p.drawLine(QPointF(9, 9), QPointF(9, 5));
      p.drawLine(QPointF(9, 9), QPointF(12, 10.5));
      break;
    default: break;
  }
}

// The key function picker's box: the window colour with a line frame and a panel band behind the choices.
void PaintPickerBox(QPainter& p, const Skin& s) {
  p.setPen(QPen(pal::line, 1.0));
  p.setBrush(pal::window);
  p.drawRoundedRect(QRectF(0.5, 0.5, s.w - 1.0, s.h - 1.0), kCorner, kCorner);
  p.setPen(Qt::NoPen);
  p.setBrush(pal::panel);
  p.drawRoundedRect(QRectF(230, 190, s.w - 250.0, 190), kCorner, kCorner);
  p.setPen(QPen(pal::line, 1.0));
  p.drawLine(QPointF(24, 62.5), QPointF(s.w - 24.0, 62.5));
}

const Registrar reg({
    {"pickfundlg.png", 820, 460, State::Nr, &PaintPickerBox},
    {"record_del_nr.png", 34, 34, State::Nr, &PaintToolButton, kDelete},
    {"record_del_ov.png", 34, 34, State::Ov, &PaintToolButton, kDelete},
    {"record_up_nr.png", 34, 34, State::Nr, &PaintToolButton, kUp},
    {"record_up_ov.png", 34, 34, State::Ov, &PaintToolButton, kUp},
    {"record_down_nr.png", 34, 34, State::Nr, &PaintToolButton, kDown},
    {"record_down_ov.png", 34, 34, State::Ov, &PaintToolButton, kDown},
    {"icon_input_up.png", 18, 18, State::Nr, &PaintEventIcon, kKeyUp},
    {"icon_input_down.png", 18, 18, State::Nr, &PaintEventIcon, kKeyDown},
    {"icon_input_delay.png", 18, 18, State::Nr, &PaintEventIcon, kDelay},
});

}  // namespace
}  // namespace skin
