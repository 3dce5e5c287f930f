// Skins of the combo button: the face of the drop-down selectors (settings language, key groups, function
// kinds), with the caption left to the owner and a chevron at the right edge.
#include "painter.h"

namespace skin {
namespace {

void PaintComboFace(QPainter& p, const Skin& s) {
  const QRectF r(0, 0, s.w, s.h);
  const bool over = s.state != State::Nr;
  ButtonFace(p, r, over ? pal::panelOver : pal::panel, over ? pal::accentOver : pal::line);
  const double x = s.w - 18.0, y = s.h / 2.0;
  QPainterPath chevron;
  chevron.moveTo(x - 5, y - 2.5);
  chevron.lineTo(x, y + 2.5);
  chevron.lineTo(x + 5, y - 2.5);
  p.setPen(IconPen(over ? pal::accentOver : pal::muted, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(chevron);
}

const Registrar reg({
    // drop-down selectors, 250 x 38; the over image also serves as pressed
    {"lang_nr.png", 250, 38, State::Nr, &PaintComboFace},
    {"lang_ov.png", 250, 38, State::Ov, &PaintComboFace},
});

}  // namespace
}  // namespace skin
