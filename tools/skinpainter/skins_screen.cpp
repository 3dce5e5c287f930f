// Skins of the screen page: the clear button beside the frame strip (add, delete and export are the key page's list buttons).
#include "painter.h"

namespace skin {
namespace {

enum Icon { kClear = 1 };

// The clear button beside the frame strip, 20 x 20 like the add, delete and export buttons it stands with
// (those are the key page's list buttons): a line icon on transparent ground, accent when hovered.
void PaintImageButton(QPainter& p, const Skin& s) {
  const bool over = s.state != State::Nr;
  const QColor c = over ? pal::accentOver : pal::danger;
  p.save();
  p.translate((s.w - 18) / 2.0, (s.h - 18) / 2.0);
  p.setPen(IconPen(c));
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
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
    {"clear_nr.png", 20, 20, State::Nr, &PaintImageButton, kClear},
    {"clear_ov.png", 20, 20, State::Ov, &PaintImageButton, kClear},
});

}  // namespace
}  // namespace skin
