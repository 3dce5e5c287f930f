// Skins of the lighting pages: the colour wheel of the colour panel, the side-LED direction buttons and the
// bars of the band meter.
#include <cmath>

#include "painter.h"

namespace skin {
namespace {

// Hues around the circle (red at the right, counter-clockwise), white towards the centre.
void PaintColourWheel(QPainter& p, const Skin& s) {
  const QRectF r(0.5, 0.5, s.w - 1.0, s.h - 1.0);
  const QPointF c = r.center();
  QConicalGradient hues(c, 0);
  for (int i = 0; i <= 6; ++i) hues.setColorAt(i / 6.0, QColor::fromHsvF(std::fmod(i / 6.0, 1.0), 1.0, 1.0));
  p.setPen(Qt::NoPen);
  p.setBrush(hues);
  p.drawEllipse(r);
  QRadialGradient white(c, r.width() / 2.0);
  white.setColorAt(0.0, QColor(255, 255, 255, 255));
  white.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setBrush(white);
  p.drawEllipse(r);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(pal::line, 1.0));
  p.drawEllipse(r);
}

// A capsule-cornered button with a chevron; variant 0 points left, 1 right. Over (checked) is the accent.
void PaintDirection(QPainter& p, const Skin& s) {
  const QRectF r(0.5, 0.5, s.w - 1.0, s.h - 1.0);
  const bool on = s.state != State::Nr;
  ButtonFace(p, r, on ? pal::accent : pal::panel, on ? pal::accentOver : pal::line);
  const double cx = s.w / 2.0, cy = s.h / 2.0, d = s.w * 0.16;
  const double dir = s.variant == 0 ? -1.0 : 1.0;
  QPainterPath chevron;
  chevron.moveTo(cx - dir * d, cy - 2 * d);
  chevron.lineTo(cx + dir * d, cy);
  chevron.lineTo(cx - dir * d, cy + 2 * d);
  p.setBrush(Qt::NoBrush);
  p.setPen(IconPen(pal::text));
  p.drawPath(chevron);
}

// One bar of the band meter at full height, in five segments from the bottom up: accent for the quiet two,
// accent hover up to 80 %, the highlight at the top. The meter shows the lower part as tall as the level;
// the gaps let the backdrop through.
void PaintAudioBar(QPainter& p, const Skin& s) {
  constexpr int kSegments = 5, kGap = 2;
  const double seg = double(s.h) / kSegments;
  p.setPen(Qt::NoPen);
  for (int i = 0; i < kSegments; ++i) {
    const QColor& c = i < 2 ? pal::accent : i < 4 ? pal::accentOver : pal::highlight;
    const double bottom = s.h - i * seg;
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0, bottom - seg + kGap, s.w, seg - kGap), 2, 2);
  }
}

const Registrar reg({
    {"audio_bar.png", 28, 160, State::Nr, &PaintAudioBar},
    {"Colorwheel.png", 136, 136, State::Nr, &PaintColourWheel},
    {"direct_left_nr.png", 30, 30, State::Nr, &PaintDirection, 0},
    {"direct_left_ov.png", 30, 30, State::Ov, &PaintDirection, 0},
    {"direct_right_nr.png", 30, 30, State::Nr, &PaintDirection, 1},
    {"direct_right_ov.png", 30, 30, State::Ov, &PaintDirection, 1},
});

}  // namespace
}  // namespace skin
