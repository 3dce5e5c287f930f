// Skins of the screen page: the image buttons beside the frame strip (add, delete, export, clear).
#include "painter.h"

namespace skin {
namespace {

enum Icon { kAdd = 1, kDel, kExport, kClear };

// A 32 x 32 tool button: flat on the panel, one step lighter with an accent outline when hovered; the
// delete and clear icons in the danger colour.
void PaintImageButton(QPainter& p, const Skin& s) {
  const QRectF r(0.5, 0.5, s.w - 1.0, s.h - 1.0);
  const bool over = s.state != State::Nr;
  ButtonFace(p, r, over ? pal::panelOver : pal::panel, over ? pal::accentOver : pal::line);
  const bool danger = s.variant == kDel || s.variant == kClear;
  const QColor c = danger ? pal::danger : (over ? pal::accentOver : pal::text);
  p.save();
  p.translate((s.w - 18) / 2.0, (s.h - 18) / 2.0);
  p.setPen(IconPen(c));
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case kAdd:  // a frame with a plus
      p.drawRoundedRect(QRectF(1, 3, 16, 12), 1.5, 1.5);
      p.drawLine(QPointF(9, 6), QPointF(9, 12));
      p.drawLine(QPointF(6, 9), QPointF(12, 9));
      break;
    case kDel:  // a bin
      BinIcon(p);
      break;
    case kExport: {  // an arrow up out of a tray
      QPainterPath a;
      a.moveTo(2, 11);
      a.lineTo(2, 16);
      a.lineTo(16, 16);
      a.lineTo(16, 11);
      a.moveTo(9, 12);
      a.lineTo(9, 2);
      a.moveTo(5, 6);
      a.lineTo(9, 2);
      a.lineTo(13, 6);
      p.drawPath(a);
      break;
    }
    case kClear:  // a stack of frames, the front one crossed out
      p.drawLine(QPointF(5, 1.5), QPointF(17, 1.5));
      p.drawLine(QPointF(17, 1.5), QPointF(17, 11));
      p.drawRoundedRect(QRectF(1, 5, 12, 11), 1.5, 1.5);
      p.drawLine(QPointF(4.5, 8.5), QPointF(9.5, 12.5));
      p.drawLine(QPointF(9.5, 8.5), QPointF(4.5, 12.5));
      break;
    default: break;
  }
  p.restore();
}

const Registrar reg({
    {"add_nr.png", 32, 32, State::Nr, &PaintImageButton, kAdd},
    {"add_ov.png", 32, 32, State::Ov, &PaintImageButton, kAdd},
    {"del_nr.png", 32, 32, State::Nr, &PaintImageButton, kDel},
    {"del_ov.png", 32, 32, State::Ov, &PaintImageButton, kDel},
    {"export_nr.png", 32, 32, State::Nr, &PaintImageButton, kExport},
    {"export_ov.png", 32, 32, State::Ov, &PaintImageButton, kExport},
    {"clear_nr.png", 32, 32, State::Nr, &PaintImageButton, kClear},
    {"clear_ov.png", 32, 32, State::Ov, &PaintImageButton, kClear},
});

}  // namespace
}  // namespace skin
