// Skins of the sliders and the position bar: capsule tracks, accent fills, the highlight thumb.
#include "painter.h"

namespace skin {
namespace {

constexpr double kTrackHeight = 6.0;  // the capsule track inside a 14-pixel bar

// The track of a bar picture: a capsule across the whole width, centred vertically.
QRectF TrackRect(const Skin& s) { return QRectF(0.5, (s.h - kTrackHeight) / 2.0, s.w - 1.0, kTrackHeight); }

void PaintTrack(QPainter& p, const Skin& s) {
  const QRectF r = TrackRect(s);
  p.setPen(Qt::NoPen);
  p.setBrush(s.state == State::Nr ? pal::line : pal::accent);
  p.drawRoundedRect(r, r.height() / 2.0, r.height() / 2.0);
}

void PaintThumb(QPainter& p, const Skin& s) {
  const QRectF r = QRectF(0, 0, s.w, s.h).adjusted(1.0, 1.0, -1.0, -1.0);
  p.setPen(QPen(pal::window, 1.0));
  p.setBrush(pal::highlight);
  p.drawEllipse(r);
}

const Registrar reg({
    // value sliders of the pages (240 x 14) and the settings page's position bar
    {"bar_nr.png", 240, 14, State::Nr, &PaintTrack},
    {"bar_ov.png", 240, 14, State::Ov, &PaintTrack},
    // colour channel sliders of the colour panel (300 x 14)
    {"rgbbar_nr.png", 300, 14, State::Nr, &PaintTrack},
    {"rgbbar_ov.png", 300, 14, State::Ov, &PaintTrack},
    // the thumb of every slider bar
    {"slider.png", 14, 14, State::Nr, &PaintThumb},
});

}  // namespace
}  // namespace skin
